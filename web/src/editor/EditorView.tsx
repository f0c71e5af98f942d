import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import type { ProjectSummary } from '../bridge/wire';
import type { ExportOptions, ExportResult } from '../export/export_video';
import { EditorController, defaultEditorDeps } from './editor_controller';
import { EditorInspector } from './EditorInspector';
import { exportProgressText, formatClock, playheadPercent, zoomChips } from './editor_ops';
import type { EditorState, ExportFormat, ExportResolution } from './editor_store';
import { ExportRateTracker } from './export_time_left';
import { NativePreview } from './NativePreview';

export interface EditorViewProps {
  project: ProjectSummary;
  onBack: () => void;
  /** The frame exporter; tests pass a fake. */
  exportVideo?: (options: ExportOptions) => Promise<ExportResult>;
}

interface Props {
  editor: EditorController;
}

function useEditor<T>(editor: EditorController, selector: (s: EditorState) => T): T {
  return useStore(editor.store, selector);
}

const FORMATS: [ExportFormat, string][] = [
  ['mp4', 'MP4 (H.264)'],
  ['webm', 'WebM (VP9)'],
  ['gif', 'GIF 动图'],
];
const RESOLUTIONS: [ExportResolution, string][] = [
  [720, '720p'],
  [1080, '1080p'],
  [1440, '1440p'],
];

function Header({ editor, onBack }: Props & { onBack(): void }) {
  const { project } = editor;
  const format = useEditor(editor, (s) => s.exportFormat);
  const resolution = useEditor(editor, (s) => s.exportResolution);
  const choosing = useEditor(editor, (s) => s.choosingTarget);
  const exporting = useEditor(editor, (s) => s.exportProgress !== null);
  const setFormat = useEditor(editor, (s) => s.setExportFormat);
  const setResolution = useEditor(editor, (s) => s.setExportResolution);
  const locked = choosing || exporting;
  return (
    <>
      <button type="button" className="btn-back" onClick={onBack}>
        ← 媒体库
      </button>
      <span className="player-title">{project.title}</span>
      <span className="player-meta">
        {project.width}×{project.height}
      </span>
      <div className="export-controls">
        <select
          className="source-select"
          title="导出格式"
          value={format}
          disabled={locked}
          onChange={(e) => setFormat(e.currentTarget.value as ExportFormat)}
        >
          {FORMATS.map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
        <select
          className="source-select"
          title="导出分辨率"
          value={resolution}
          disabled={locked}
          onChange={(e) => setResolution(Number(e.currentTarget.value) as ExportResolution)}
        >
          {RESOLUTIONS.map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
        <button type="button" className="btn-export" disabled={locked} onClick={() => void editor.startExport()}>
          {choosing ? '选择保存位置…' : '导出'}
        </button>
      </div>
    </>
  );
}

function Stage({ editor }: Props) {
  const { project } = editor;
  const look = useEditor(editor, (s) => s.look);
  const fragments = useEditor(editor, (s) => s.fragments);
  const keyframes = useEditor(editor, (s) => s.keyframes);
  const cursorTrack = useEditor(editor, (s) => s.cursorTrack);
  const captions = useEditor(editor, (s) => s.captions);
  const captionsVisible = useEditor(editor, (s) => s.captionsVisible);
  const videoError = useEditor(editor, (s) => s.videoError);
  const [urls] = useState(() => ({
    video: editor.fileUrl('screen.mp4'),
    faceCam: project.hasCamera ? editor.fileUrl('camera.mp4') : null,
  }));
  return (
    <div className="editor-stage-wrap">
      <NativePreview
        videoRef={editor.video}
        faceCamRef={editor.faceCam}
        stageRef={editor.stage}
        videoUrl={urls.video}
        faceCamUrl={urls.faceCam}
        sourceWidth={project.width}
        sourceHeight={project.height}
        look={look}
        fragments={fragments}
        keyframes={keyframes}
        cursorTrack={cursorTrack}
        captions={captionsVisible ? captions : null}
        onLoadedMetadata={editor.onLoadedMetadata}
        onTimeUpdate={editor.onTimeUpdate}
        onError={editor.onVideoError}
        onFaceCamPointerDown={editor.onFaceCamPointerDown}
        onFaceCamPointerMove={editor.onFaceCamPointerMove}
        onFaceCamPointerUp={editor.onFaceCamPointerUp}
      />
      {videoError !== null && (
        <div className="editor-error" role="alert">
          {videoError}
        </div>
      )}
    </div>
  );
}

function ExportOverlay({ editor }: Props) {
  const progress = useEditor(editor, (s) => s.exportProgress);
  const path = useEditor(editor, (s) => s.lastExportPath);
  if (progress === null) return null;
  if (progress === 'done') {
    return (
      <div className="export-overlay">
        <div className="export-card">
          <div className="export-title">导出完成</div>
          <div className="export-sub">已保存到：{path ?? ''}</div>
          <div className="export-actions">
            <button type="button" className="btn-start" onClick={() => void editor.openExportFolder()}>
              打开文件夹
            </button>
            <button type="button" className="btn-action" onClick={() => editor.closeExportCard()}>
              关闭
            </button>
          </div>
        </div>
      </div>
    );
  }
  return <ExportProgressCard editor={editor} done={progress.done} total={progress.total} />;
}

function ExportProgressCard({ editor, done, total }: Props & { done: number; total: number }) {
  const timeLeft = useExportTimeLeft(done, total);
  const { text, percent } = exportProgressText(done, total);
  return (
    <div className="export-overlay">
      <div className="export-card">
        <div className="export-title">正在导出…</div>
        <div className="export-sub">{text}</div>
        <div className="export-sub export-time-left">{timeLeft}</div>
        <div className="export-bar">
          <div className="export-bar-fill" style={{ width: `${percent}%` }} />
        </div>
        <button type="button" className="btn-action" onClick={() => editor.cancelExport()}>
          取消
        </button>
      </div>
    </div>
  );
}

/** The time left, kept for one progress card (a new export mounts a new card) and ticking down between frames. */
function useExportTimeLeft(done: number, total: number): string {
  const [tracker] = useState(() => new ExportRateTracker());
  const [text, setText] = useState(() => tracker.text(total, 0));
  useEffect(() => tracker.note(done, performance.now()), [tracker, done]);
  useEffect(() => {
    const timer = setInterval(() => setText(tracker.text(total, performance.now())), 500);
    return () => clearInterval(timer);
  }, [tracker, total]);
  return text;
}

function Transport({ editor }: Props) {
  const playing = useEditor(editor, (s) => s.playing);
  const currentTime = useEditor(editor, (s) => s.currentTime);
  const duration = useEditor(editor, (s) => s.duration);
  const hasTrack = useEditor(editor, (s) => s.cursorTrack !== null);
  const add = useEditor(editor, (s) => s.addFragmentAtPlayhead);
  const suggest = useEditor(editor, (s) => s.applyClickSuggestions);
  return (
    <div className="transport-row">
      <button type="button" className="transport-btn" title="空格" onClick={() => editor.togglePlayback()}>
        {playing ? '暂停' : '播放'}
      </button>
      <span className="transport-time">
        {formatClock(currentTime)} / {formatClock(duration)}
      </span>
      <span className="transport-spacer" />
      <button type="button" className="btn-back" onClick={add}>
        ＋ 缩放片段
      </button>
      <button type="button" className="btn-back" title="按鼠标点击自动生成缩放" disabled={!hasTrack} onClick={suggest}>
        点击建议
      </button>
    </div>
  );
}

function Timeline({ editor }: Props) {
  const fragments = useEditor(editor, (s) => s.fragments);
  const duration = useEditor(editor, (s) => s.duration);
  const currentTime = useEditor(editor, (s) => s.currentTime);
  const selectedId = useEditor(editor, (s) => s.selectedFragmentId);
  const select = useEditor(editor, (s) => s.selectFragment);
  const { attachTimeline } = editor;
  return (
    <div ref={attachTimeline} className="timeline" onPointerDown={(e) => editor.pressTimeline(e.clientX)}>
      {zoomChips(fragments, duration).map((chip) => (
        <button
          key={chip.key}
          type="button"
          className={chip.id === selectedId ? 'zoom-chip zoom-chip-on' : 'zoom-chip'}
          style={{ left: `${chip.leftPercent}%`, width: `${chip.widthPercent}%` }}
          aria-label={chip.label}
          title={chip.tooltip}
          onPointerDown={(e) => {
            // A press on a chip selects it and stops there: no seek.
            e.stopPropagation();
            select(chip.id);
          }}
          onClick={() => select(chip.id)}
        />
      ))}
      <div className="playhead" style={{ left: `${playheadPercent(currentTime, duration)}%` }} />
    </div>
  );
}

/** The editor of one project; the library page shows it in place of the list. */
export function EditorView({ project, onBack, exportVideo }: EditorViewProps) {
  const [editor] = useState(() => new EditorController(project, defaultEditorDeps(exportVideo)));
  useEffect(() => editor.open(), [editor]);
  // While an export runs, only its overlay can be reached: Tab and Enter stop at it.
  const exporting = useEditor(editor, (s) => s.exporting);
  return (
    <div className="editor-view">
      <header className="editor-top" inert={exporting}>
        <Header editor={editor} onBack={onBack} />
      </header>
      <div className="editor-body" inert={exporting}>
        <EditorInspector editor={editor} />
        <Stage editor={editor} />
      </div>
      <ExportOverlay editor={editor} />
      <footer className="editor-bottom" inert={exporting}>
        <Transport editor={editor} />
        <Timeline editor={editor} />
      </footer>
    </div>
  );
}
