// The start of the recorder page: the first status and refresh, and the four listeners.
import { listen as bridgeListen } from '../../bridge/bindings';
import type { RecorderStore } from './recorder_store';

type Listen = typeof bridgeListen;

/**
 * Asks for the status and registers the listeners, neither waiting for the other. The answer
 * is followed by both lists at once; a failed status skips them. Returns the cleanup, which
 * removes the listeners, also those whose registration has not completed.
 */
export function mountRecorder(store: RecorderStore, listen: Listen = bridgeListen): () => void {
  // Ends with the cleanup: the first status's late answer then starts no lists.
  const life = new AbortController();
  const actions = () => store.getState();

  actions()
    .refreshStatus()
    .then(
      () => {
        if (life.signal.aborted) return;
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

  const subscriptions = [
    listen('recorder://state', (status) => actions().setState(status)),
    listen('recorder://level', (level) => store.setState({ micLevel: level })),
    listen('recorder://shown', () => void onShown()),
    listen('area://picked', (p) => actions().applyArea(p, { x: p.x, y: p.y, width: p.width, height: p.height })),
  ];

  return () => {
    life.abort();
    for (const s of subscriptions) s.dispose();
  };
}
