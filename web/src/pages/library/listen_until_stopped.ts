import type { EventHandler } from '../../bridge/types';

/**
 * Listens to a bridge event until the answered stop function runs. listen() resolves later,
 * so a stop that comes first still removes the listener once it is registered.
 */
export function listenUntilStopped<T>(event: string, handler: EventHandler<T>): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  const bridge = window.__BRIVEL__;
  if (bridge) {
    bridge.listen<T>(event, handler).then(
      (stop) => {
        if (stopped) stop();
        else unlisten = stop;
      },
      (failure) => console.error(`监听 ${event} 失败`, failure),
    );
  }
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}
