import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { commands, formatDuration, mediaFileUrl } from '../../src/bridge/bindings';
import { BridgeError } from '../../src/bridge/errors';
import type { BrivelBridge } from '../../src/bridge/types';

describe('formatDuration', () => {
  it.each([
    [0, '0:00'],
    [-5, '0:00'],
    [59.9, '0:59'],
    [60, '1:00'],
    [309, '5:09'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3909, '1:05:09'],
    [36000, '10:00:00'],
    [Number.NaN, '0:00'],
    [Number.POSITIVE_INFINITY, '0:00'],
    [Number.NEGATIVE_INFINITY, '0:00'],
  ])('%s s → %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('mediaFileUrl', () => {
  it('joins id and file and encodes them as one component', () => {
    expect(mediaFileUrl('2025-01-02-a1b2c3', 'cursor.json')).toBe('media://localhost/2025-01-02-a1b2c3%2Fcursor.json');
    expect(mediaFileUrl('p1', 'screen.mp4')).toBe('media://localhost/p1%2Fscreen.mp4');
  });
});

describe('command table', () => {
  const sent: { command: string; args: unknown }[] = [];
  beforeEach(() => {
    sent.length = 0;
    (globalThis as { window?: unknown }).window = {
      __BRIVEL__: {
        invoke: (command: string, args?: Record<string, unknown>) => {
          sent.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
          return Promise.resolve(null);
        },
      } as unknown as BrivelBridge,
    };
  });
  afterEach(() => {
    delete (globalThis as { window?: unknown }).window;
  });

  it('startRecording leaves absent options out and sends null for micDevice and crop', async () => {
    await commands.startRecording('display:1', {});
    await commands.startRecording('display:1', { fps: 30, systemAudio: false, micDevice: 'fakemic', crop: { x: 1, y: 2, width: 3, height: 4 } });
    expect(sent).toEqual([
      { command: 'start_recording', args: { sourceId: 'display:1', micDevice: null, crop: null } },
      {
        command: 'start_recording',
        args: { sourceId: 'display:1', fps: 30, systemAudio: false, micDevice: 'fakemic', crop: { x: 1, y: 2, width: 3, height: 4 } },
      },
    ]);
  });

  it('sends each command its named arguments', async () => {
    await commands.openLibrary();
    await commands.openLibrary('p1');
    await commands.renameProject('p1', 'T');
    await commands.chooseExportPath('p1', 'gif');
    await commands.generateCaptions('p1');
    await commands.mediaUrl('p1', 'screen.mp4');
    await commands.takeAreaFrame();
    await commands.recordShortcutRegistered();
    expect(sent).toEqual([
      { command: 'open_library', args: { projectId: null } },
      { command: 'open_library', args: { projectId: 'p1' } },
      { command: 'rename_project', args: { id: 'p1', title: 'T' } },
      { command: 'choose_export_path', args: { projectId: 'p1', format: 'gif' } },
      { command: 'generate_captions', args: { projectId: 'p1' } },
      { command: 'media_url', args: { id: 'p1', file: 'screen.mp4' } },
      { command: 'take_area_frame', args: {} },
      { command: 'record_shortcut_registered', args: {} },
    ]);
    expect(Object.keys(commands)).toHaveLength(34);
  });

  it('a missing bridge rejects instead of throwing', async () => {
    delete (globalThis as { window?: unknown }).window;
    (globalThis as { window?: unknown }).window = {};
    const failure = await commands.listProjects().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(BridgeError);
    expect((failure as Error).message).toBe('页面桥不可用');
  });
});
