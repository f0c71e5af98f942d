import { useLibrary } from './library_context';

export function LibraryHeader() {
  const newRecording = useLibrary((s) => s.newRecording);
  const recordShortcut = useLibrary((s) => s.recordShortcut);
  return (
    <header className="library-header">
      <div className="brand">
        <div className="brand-mark" />
        <h1 className="zuvo-gradient-text">映川</h1>
        <span className="brand-sub">演示录屏</span>
      </div>
      <div className="header-actions">
        {recordShortcut && (
          <span className="hotkey-hint">
            <kbd>Alt</kbd>+<kbd>Shift</kbd>+<kbd>R</kbd> 快速录制
          </span>
        )}
        <button type="button" className="btn-new" onClick={newRecording}>
          新建录制
        </button>
      </div>
    </header>
  );
}
