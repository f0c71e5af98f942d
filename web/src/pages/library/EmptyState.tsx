import { useLibrary } from './library_context';

export function EmptyState() {
  const recordShortcut = useLibrary((s) => s.recordShortcut);
  return (
    <div className="empty-state">
      <div className="empty-orb" />
      <div className="empty-title">还没有录制</div>
      <div className="empty-sub">
        {recordShortcut ? (
          <>
            按 <kbd>Alt</kbd>+<kbd>Shift</kbd>+<kbd>R</kbd> 或点击「新建录制」开始。
          </>
        ) : (
          '点击「新建录制」开始。'
        )}
        <br />
        录制完成后，视频会自动保存在这里。
      </div>
    </div>
  );
}
