// The start of the recorder page: the first status and refresh, and the four listeners.
import type { BrivelBridge, Unlisten } from '../../bridge/types';
import type { RecorderStore } from './recorder_store';
import { statusFields } from './recorder_store';
import type { AreaPickedPayload } from './recorder_types';

type Listen = BrivelBridge['listen'];

/**
 * Asks for the status and registers the listeners, neither waiting for the other. The answer
 * is followed by both lists at once; a failed status skips them. Returns the cleanup, which
 * removes each listener once its registration has completed.
 */
export function mountRecorder(store: RecorderStore, listen: Listen): () => void {
  let stopped = false;
  const actions = () => store.getState();

  actions()
    .refreshStatus()
    .then(
      () => {
        if (stopped) return;
        void actions().loadSources();
        void actions().loadAudioDevices();
      },
      () => {},
    );

  // Every "recorder://shown" refreshes one step after the other.
  const onShown = async () => {
    try {
      await actions().refreshStatus();
    } catch {
      return;
    }
    await actions().loadSources();
    await actions().loadAudioDevices();
  };

  const registrations: Promise<Unlisten | null>[] = [
    listen('recorder://state', (e) => actions().setState(statusFields(e.payload))),
    listen<{ level?: unknown }>('recorder://level', (e) => {
      const level = Number(e.payload?.level);
      store.setState({ micLevel: Number.isFinite(level) ? level : 0 });
    }),
    listen('recorder://shown', () => void onShown()),
    listen<AreaPickedPayload>('area://picked', (e) => {
      const p = e.payload;
      if (!p || typeof p.sourceId !== 'string') return;
      actions().applyArea(p, { x: p.x, y: p.y, width: p.width, height: p.height });
    }),
  ].map((r) => r.catch(() => null));

  return () => {
    stopped = true;
    for (const r of registrations) void r.then((unlisten) => unlisten?.());
  };
}
