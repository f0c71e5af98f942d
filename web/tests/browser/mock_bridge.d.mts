import type { Page } from 'puppeteer-core';

export type MockAnswer = unknown | { reject: string } | { defer: true } | { sequence: unknown[] };

export interface MockBridgeOptions {
  answers?: Record<string, MockAnswer>;
  mediaBase?: string;
  dragError?: string;
}

export function installMockBridge(page: Page, options?: MockBridgeOptions): Promise<void>;
