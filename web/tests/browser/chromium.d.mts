import type { Browser } from 'puppeteer-core';

export const WEB_DIR: string;
export const CHROMIUM: string;
export function launchChromium(extraArgs?: string[]): Promise<{ browser: Browser; close(): Promise<void> }>;
export function serveStatic(dir: string): Promise<{ url: string; close(): Promise<void> }>;
export function serveSources(): Promise<{ url: string; close(): Promise<void> }>;
export function servePages(): Promise<{ url: string; close(): Promise<void> }>;
export function openProbePage(name: string): Promise<{ page: import('puppeteer-core').Page; close(): Promise<void> }>;
