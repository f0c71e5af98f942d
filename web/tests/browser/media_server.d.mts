export function serveMedia(dir: string): Promise<{ url: string; requests: string[]; close(): Promise<void> }>;
