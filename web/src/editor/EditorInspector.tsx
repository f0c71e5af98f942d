// The editor's side rail: the look tab (composition style and the selected fragment's
// settings) and the captions tab. It keeps nothing of its own; all of it is the editor's.
import { useStore } from 'zustand';
import { BACKGROUND_SWATCHES } from '../engine/scene';
import type { EditorController } from './editor_controller';
import { captionProgressText, selectedFragment, sliderLabels } from './editor_ops';
import type { EditorState, FragmentChanges } from './editor_store';

interface Props {
  editor: EditorController;
}

function useEditor<T>(editor: EditorController, selector: (s: EditorState) => T): T {
  return useStore(editor.store, selector);
}

interface SliderProps {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  onChange(value: number): void;
}

function Slider({ label, min, max, step, value, onChange }: SliderProps) {
  return (
    <input
      type="range"
      aria-label={label}
      min={min}
      max={max}
      step={step}
      value={value}
      onChange={(e) => onChange(Number(e.currentTarget.value))}
    />
  );
}

function LookPanel({ editor }: Props) {
  const look = useEditor(editor, (s) => s.look);
  const hasCamera = useEditor(editor, (s) => s.project.hasCamera);
  const setLook = useEditor(editor, (s) => s.setLook);
  return (
    <div className="look-panel">
      <h3>外观</h3>
      <div className="look-row">
        <span>背景</span>
        <div className="swatch-row">
          {BACKGROUND_SWATCHES.map((colour) => (
            <button
              key={colour}
              type="button"
              aria-label={colour}
              className={colour === look.background ? 'swatch swatch-on' : 'swatch'}
              style={{ background: colour }}
              onClick={() => setLook({ background: colour })}
            />
          ))}
        </div>
      </div>
      <div className="look-row">
        <span>{sliderLabels.padding(look.padding)}</span>
        <Slider label="边距" min={0} max={0.18} step={0.01} value={look.padding} onChange={(v) => setLook({ padding: v })} />
      </div>
      <div className="look-row">
        <span>{sliderLabels.cornerRadius(look.cornerRadius)}</span>
        <Slider
          label="圆角"
          min={0}
          max={0.08}
          step={0.005}
          value={look.cornerRadius}
          onChange={(v) => setLook({ cornerRadius: v })}
        />
      </div>
      {hasCamera && (
        <div className="look-row">
          <label className="look-check">
            <input type="checkbox" checked={look.faceCam} onChange={(e) => setLook({ faceCam: e.currentTarget.checked })} />
            画中画
          </label>
        </div>
      )}
      <FragmentSettings editor={editor} />
    </div>
  );
}

function FragmentSettings({ editor }: Props) {
  const fragments = useEditor(editor, (s) => s.fragments);
  const selectedId = useEditor(editor, (s) => s.selectedFragmentId);
  const update = useEditor(editor, (s) => s.updateSelectedFragment);
  const remove = useEditor(editor, (s) => s.deleteSelectedFragment);
  const fragment = selectedFragment(fragments, selectedId);
  if (!fragment) return null;
  const change = (changes: FragmentChanges) => update(changes);
  return (
    <>
      <h3>缩放片段</h3>
      <div className="look-row">
        <span>{sliderLabels.targetScale(fragment.targetScale)}</span>
        <Slider label="缩放" min={1.2} max={3} step={0.1} value={fragment.targetScale} onChange={(v) => change({ targetScale: v })} />
      </div>
      <div className="look-row">
        <span>{sliderLabels.damping(fragment.damping)}</span>
        <Slider label="跟随惯性" min={1} max={20} step={1} value={fragment.damping} onChange={(v) => change({ damping: v })} />
      </div>
      <div className="look-row">
        <span>{sliderLabels.ease(fragment.easeIn, fragment.easeOut)}</span>
        <Slider label="缓入" min={0} max={2} step={0.1} value={fragment.easeIn} onChange={(v) => change({ easeIn: v })} />
        <Slider label="缓出" min={0} max={2} step={0.1} value={fragment.easeOut} onChange={(v) => change({ easeOut: v })} />
      </div>
      <button type="button" className="btn-back danger" onClick={remove}>
        删除片段（Delete）
      </button>
    </>
  );
}

function CaptionsPanel({ editor }: Props) {
  const captions = useEditor(editor, (s) => s.captions);
  const visible = useEditor(editor, (s) => s.captionsVisible);
  const progress = useEditor(editor, (s) => s.captionProgress);
  const error = useEditor(editor, (s) => s.captionError);
  const setVisible = useEditor(editor, (s) => s.setCaptionsVisible);
  let main;
  if (captions && captions.length > 0) {
    main = (
      <>
        <div className="switch-row">
          <span>显示字幕</span>
          <button
            type="button"
            role="switch"
            aria-checked={visible}
            aria-label="显示字幕"
            className={visible ? 'switch switch-on' : 'switch'}
            onClick={() => setVisible(!visible)}
          >
            <span className="switch-knob" />
          </button>
        </div>
        <p className="rail-hint">导出时字幕会烧录进视频。</p>
      </>
    );
  } else if (progress) {
    main = <p className="rail-hint">{captionProgressText(progress.phase, progress.progress)}</p>;
  } else {
    main = (
      <button type="button" className="btn-back" onClick={() => void editor.startCaptionJob()}>
        生成字幕
      </button>
    );
  }
  return (
    <div className="look-panel">
      {main}
      {error !== null && (
        <p className="rail-hint" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function EditorInspector({ editor }: Props) {
  const tab = useEditor(editor, (s) => s.activeTab);
  const setTab = useEditor(editor, (s) => s.setActiveTab);
  return (
    <aside className="inspector">
      <div className="rail-tabs">
        <button type="button" className={tab === 'look' ? 'rail-tab rail-tab-on' : 'rail-tab'} onClick={() => setTab('look')}>
          外观
        </button>
        <button
          type="button"
          className={tab === 'captions' ? 'rail-tab rail-tab-on' : 'rail-tab'}
          onClick={() => setTab('captions')}
        >
          字幕
        </button>
      </div>
      {tab === 'look' ? <LookPanel editor={editor} /> : <CaptionsPanel editor={editor} />}
    </aside>
  );
}
