// The library page with an editor that fails on purpose for projects titled so: a throw while
// rendering ("throw-render") or in an effect ("throw-effect"); other projects get the real one.
import { useEffect } from 'react';
import { EditorView, type EditorViewProps } from '../../src/editor/EditorView';
import { LibraryPage } from '../../src/pages/library/LibraryPage';
import { mountPage } from '../../src/pages/mount';

function FailingEditor(props: EditorViewProps) {
  const { title } = props.project;
  if (title === 'throw-render') throw new Error('渲染时出错');
  useEffect(() => {
    if (title === 'throw-effect') throw 'effect went wrong';
  }, [title]);
  return <EditorView {...props} />;
}

mountPage(() => <LibraryPage editor={FailingEditor} />);
