import type { Page } from 'puppeteer-core';

export type MockAnswer = unknown | { reject: string } | { defer: true } | { sequence: unknown[] };

export interface MockBridgeOptions {
  answers?: Record<string, MockAnswer>;
  mediaBase?: string;
  dragError?: string;
}

export function installMockBridge(page: Page, options?: MockBridgeOptions): Promise<void>;

/** window.__mock as the page tests read it. */
export interface MockCall {
  n: number;
  command: string;
  args: Record<string, unknown>;
  settled: boolean;
}

export interface MockState {
  calls: MockCall[];
  drags: string[];
  menus: { n: number; items: { id: string; text: string }[]; x: number; y: number }[];
  listeners: Record<string, number>;
  resolve(n: number, value: unknown): void;
  reject(n: number, message: unknown): void;
  answerMenu(n: number, id: string | null): void;
  rejectMenu(n: number, message: unknown): void;
  emit(event: string, payload?: unknown): number;
  callsOf(command: string): MockCall[];
}
