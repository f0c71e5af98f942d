import { useEffect, useRef, type KeyboardEvent } from 'react';
import { useLibrary } from './library_context';

export function RenameField() {
  const value = useLibrary((s) => s.titleDraft?.value ?? '');
  const setDraftValue = useLibrary((s) => s.setDraftValue);
  const commitRename = useLibrary((s) => s.commitRename);
  const cancelRename = useLibrary((s) => s.cancelRename);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    field.current?.focus();
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    // Enter and Escape while composing belong to the input method.
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      void commitRename();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      cancelRename();
    }
  };

  return (
    <input
      ref={field}
      className="rename-input"
      type="text"
      value={value}
      onChange={(e) => setDraftValue(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => void commitRename()}
    />
  );
}
