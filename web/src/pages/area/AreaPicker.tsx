import { useEffect, useState, type PointerEvent } from 'react';
import { useStore } from 'zustand';
import { commands } from '../../bridge/bindings';
import { bandLabel, clampToWindow } from './area_geometry';
import { createAreaPickerStore, type AreaPickerStore } from './area_store';

const HINT = '拖拽选择录制区域 · Esc 取消';

function pointerIn(e: PointerEvent) {
  return clampToWindow({ x: e.clientX, y: e.clientY }, window.innerWidth, window.innerHeight);
}

// The answers are not awaited and their failures not shown: on a failed pick the picker stays
// with its band, and the user drags again or presses Escape.
function send(call: Promise<unknown>) {
  call.catch(() => {});
}

export function AreaPicker({ store: given }: { store?: AreaPickerStore } = {}) {
  const [store] = useState(() => given ?? createAreaPickerStore());
  const rectangle = useStore(store, (s) => s.rectangle);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      // The release of a drag cut short still reaches the hidden picker: it must send nothing.
      store.getState().abandonDrag();
      send(commands.cancelAreaPick());
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store]);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (!store.getState().press(pointerIn(e), e.button)) return;
    // Captured, the release arrives even outside the window and ends the drag.
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch {
      // a pointer that is already gone: its release will not come either way
    }
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => store.getState().move(pointerIn(e));
  const onPointerUp = () => {
    const crop = store.getState().release(window.devicePixelRatio);
    if (crop) send(commands.completeAreaPick({ ...crop }));
  };

  return (
    <div
      className="area-overlay"
      data-page="area"
      onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp}>
      {rectangle && rectangle.w > 0 ? (
        <div
          className="area-selection"
          style={{ left: rectangle.x, top: rectangle.y, width: rectangle.w, height: rectangle.h }}
        >
          <div className="area-size-label">{bandLabel(rectangle)}</div>
        </div>
      ) : null}
      {rectangle ? null : <div className="area-hint">{HINT}</div>}
    </div>
  );
}
