import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { commands, listen } from '../../bridge/bindings';
import { frameLabel, framePanels } from './frame_geometry';
import { createAreaFrameStore, type AreaFrameStore } from './frame_store';

const CORNERS = ['tl', 'tr', 'bl', 'br'] as const;

export function AreaFrame({ store: given }: { store?: AreaFrameStore } = {}) {
  const [store] = useState(() => given ?? createAreaFrameStore());
  const frame = useStore(store, (s) => s.frame);
  const took = useRef(false);

  useEffect(() => {
    // Once per page life, also when a development build runs the effect twice: the rectangle
    // announced before the listeners existed is waiting here.
    if (took.current) return;
    took.current = true;
    commands
      .takeAreaFrame()
      .then((value) => store.getState().show(value, window.devicePixelRatio))
      .catch(() => {});
  }, [store]);

  useEffect(() => {
    const subscriptions = [
      listen('area-frame://show', (rect) => store.getState().show(rect, window.devicePixelRatio)),
      listen('area-frame://hide', () => store.getState().hide()),
    ];
    return () => {
      for (const s of subscriptions) s.dispose();
    };
  }, [store]);

  if (!frame) return <div className="frame-root" data-page="frame" />;
  const panels = framePanels(frame);
  return (
    <div className="frame-root" data-page="frame">
      {(['above', 'below', 'left', 'right'] as const).map((side) => (
        <div key={side} className="frame-dim" data-side={side} style={panels[side]} />
      ))}
      <div
        className="frame-box"
        style={{ left: frame.x, top: frame.y, width: frame.width, height: frame.height }}
      >
        <div className="frame-label">{frameLabel(frame)}</div>
        {CORNERS.map((c) => (
          <div key={c} className={`frame-corner ${c}`} />
        ))}
      </div>
    </div>
  );
}
