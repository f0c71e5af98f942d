import { useEffect, useRef, type MouseEvent, type PointerEvent } from 'react';
import { useStore } from 'zustand';
import { formatDuration, inputRegionSetter, startDragging } from '../../bridge/bindings';
import { failureText } from '../../bridge/errors';
import { trackInputRegion } from './input_region';
import { mountRecorder } from './recorder_mount';
import type { RecorderStore } from './recorder_store';
import {
  areaText,
  cameraText,
  chosenMic,
  displayLabel,
  emptySourceText,
  inputBadges,
  litBars,
  METER_HEIGHTS,
  micLabel,
  micTitle,
  showsMeter,
  shownSourceLabel,
  systemAudioText,
  systemAudioTitle,
  viewForPhase,
  windowLabel,
} from './recorder_view';

interface Props {
  store: RecorderStore;
}

// A press on these is theirs; anywhere else on the bar it moves the window.
const NOT_A_DRAG = 'button, select, input, .area-badge, .error-toast';

export function RecorderBar({ store }: Props) {
  const phase = useStore(store, (s) => s.status.phase);
  // The bar's own message first; else what a failed recording left to tell.
  const error = useStore(store, (s) => s.error ?? s.notice);
  const view = viewForPhase(phase);

  useEffect(() => mountRecorder(store), [store]);

  // Only the bar and the toast take the pointer; the strip around them lets clicks through.
  const rootRef = useRef<HTMLDivElement>(null);
  const shellRef = useRef<HTMLDivElement>(null);
  const toastRef = useRef<HTMLDivElement>(null);
  const hasToast = error !== null;
  useEffect(() => {
    const setRegion = inputRegionSetter();
    if (!rootRef.current || !setRegion) return;
    return trackInputRegion(rootRef.current, () => [shellRef.current, toastRef.current], setRegion);
  }, [view, hasToast]);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    if (e.target instanceof Element && e.target.closest(NOT_A_DRAG)) return;
    startDragging().catch((err: unknown) => store.setState({ error: `拖动失败: ${failureText(err)}` }));
  };

  return (
    <div
      ref={rootRef}
      className="recorder-bar"
      data-page="recorder"
      onPointerDown={onPointerDown}
      onContextMenu={(e: MouseEvent) => e.preventDefault()}
    >
      {error !== null && (
        <div ref={toastRef} className="error-toast" role="alert" title={error} onClick={() => store.getState().dismissError()}>
          <span className="message">{error}</span>
          <span className="dismiss">点击关闭</span>
        </div>
      )}
      <div ref={shellRef} className="bar-shell">
        {view === 'setup' && <SetupView store={store} />}
        {view === 'recording' && <RecordingView store={store} />}
        {view === 'saving' && (
          <span className="finalizing">
            <span className="spinner" />
            正在保存录制…
          </span>
        )}
      </div>
    </div>
  );
}

function SetupView({ store }: Props) {
  const sources = useStore(store, (s) => s.sources);
  const loading = useStore(store, (s) => s.sourcesLoading);
  const selectedSourceId = useStore(store, (s) => s.selectedSourceId);
  const area = useStore(store, (s) => s.area);
  const systemAudio = useStore(store, (s) => s.systemAudio);
  const outputDevice = useStore(store, (s) => s.outputDevice);
  const cameraEnabled = useStore(store, (s) => s.cameraEnabled);
  const microphones = useStore(store, (s) => s.microphones);
  const micDeviceId = useStore(store, (s) => s.micDeviceId);
  const actions = store.getState;

  const displays = sources.filter((s) => s.kind === 'display');
  const windows = sources.filter((s) => s.kind === 'window');
  const empty = emptySourceText(sources, loading);
  const mic = chosenMic(microphones, micDeviceId);
  const shown = shownSourceLabel(sources, selectedSourceId, loading);

  return (
    <>
      <span className="logo-dot" />
      {/* The select lies over its own label, unseen: a closed select cuts its text at the right
          edge, the label gives way in the name and keeps the size. */}
      <label className={loading ? 'source-picker source-picker-disabled' : 'source-picker'} title="选择录制源">
        <span className="source-picker-name">{shown.name}</span>
        {shown.detail !== null && <span className="source-picker-detail">· {shown.detail}</span>}
        <select
          className="source-select"
          disabled={loading}
          value={selectedSourceId ?? ''}
          onChange={(e) => {
            if (e.target.value !== '') actions().selectSource(e.target.value);
          }}
        >
          {empty !== null && <option value="">{empty}</option>}
          {displays.length > 0 && (
            <optgroup label="显示器">
              {displays.map((s) => (
                <option key={s.id} value={s.id}>
                  {displayLabel(s)}
                </option>
              ))}
            </optgroup>
          )}
          {windows.length > 0 && (
            <optgroup label="窗口">
              {windows.map((s) => (
                <option key={s.id} value={s.id}>
                  {windowLabel(s)}
                </option>
              ))}
            </optgroup>
          )}
        </select>
      </label>
      {area !== null ? (
        <span className="area-badge" title="点击重新框选" onClick={() => void actions().startPickArea()}>
          {areaText(area)}
          <button
            type="button"
            className="area-clear"
            title="清除框选"
            onClick={(e) => {
              e.stopPropagation();
              actions().clearArea();
            }}
          >
            ×
          </button>
        </span>
      ) : (
        <button type="button" className="pill" title="框选录制区域" onClick={() => void actions().startPickArea()}>
          框选区域
        </button>
      )}
      <button
        type="button"
        className={systemAudio ? 'pill pill-on' : 'pill'}
        title={systemAudioTitle(outputDevice)}
        onClick={() => actions().toggleSystemAudio()}
      >
        {systemAudioText(systemAudio)}
      </button>
      <button
        type="button"
        className={cameraEnabled ? 'pill pill-on' : 'pill'}
        title="摄像头画中画"
        onClick={() => void actions().toggleCamera()}
      >
        {cameraText(cameraEnabled)}
      </button>
      <select
        className="mic-select"
        title={micTitle(mic)}
        value={micDeviceId ?? ''}
        onChange={(e) => actions().selectMic(e.target.value === '' ? null : e.target.value)}
      >
        <option value="">麦克风 · 关</option>
        {microphones.map((m) => (
          <option key={m.id} value={m.id}>
            {micLabel(m)}
          </option>
        ))}
      </select>
      <button
        type="button"
        className="btn-record"
        title="开始录制"
        disabled={selectedSourceId === null}
        onClick={() => void actions().start()}
      >
        <span className="rec-dot" />
        开始录制
      </button>
      <button type="button" className="pill pill-ghost" title="打开媒体库" onClick={() => void actions().openLibrary()}>
        媒体库
      </button>
    </>
  );
}

function RecordingView({ store }: Props) {
  const phase = useStore(store, (s) => s.status.phase);
  const elapsedSec = useStore(store, (s) => s.status.elapsedSec);
  const micLevel = useStore(store, (s) => s.micLevel);
  const systemAudio = useStore(store, (s) => s.systemAudio);
  const outputDevice = useStore(store, (s) => s.outputDevice);
  const cameraEnabled = useStore(store, (s) => s.cameraEnabled);
  const microphones = useStore(store, (s) => s.microphones);
  const micDeviceId = useStore(store, (s) => s.micDeviceId);
  const areaSet = useStore(store, (s) => s.area !== null);
  const actions = store.getState;

  const micListed = chosenMic(microphones, micDeviceId) !== null;
  const recording = phase === 'recording';
  const badges = inputBadges({ systemAudio, outputDevice, micListed, cameraEnabled, areaSet });

  return (
    <>
      <span className={recording ? 'rec-indicator rec-pulse' : 'rec-indicator'} />
      {showsMeter(phase, micListed) && (
        <span className="level-meter" title="麦克风输入电平">
          {litBars(micLevel).map((lit, k) => (
            <span key={k} className={lit ? 'lit' : undefined} style={{ height: `${METER_HEIGHTS[k]}px` }} />
          ))}
        </span>
      )}
      <span className="elapsed">{formatDuration(elapsedSec ?? 0)}</span>
      {badges !== null && (
        <span className="audio-badges" title="本次录制的输入">
          {badges.map((b) => (
            <span key={b}>{b}</span>
          ))}
        </span>
      )}
      {recording ? (
        <button type="button" className="pill" title="暂停" onClick={() => void actions().pause()}>
          暂停
        </button>
      ) : (
        <button type="button" className="pill" title="继续" onClick={() => void actions().resume()}>
          继续
        </button>
      )}
      <button
        type="button"
        className="pill"
        title="屏幕标注（墨迹会录进视频）"
        onClick={() => void actions().annotate()}
      >
        标注
      </button>
      <button type="button" className="btn-stop" title="停止并保存" onClick={() => void actions().stop()}>
        停止
      </button>
    </>
  );
}
