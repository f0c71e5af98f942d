import { Component, type ErrorInfo, type ReactNode } from 'react';
import { failureText } from '../bridge/errors';

export interface EditorErrorBoundaryProps {
  onBack: () => void;
  children?: ReactNode;
}

interface EditorErrorBoundaryState {
  message: string | null;
}

/**
 * Catches a failure while the editor renders or runs its effects and shows it in place of the
 * editor, with a way back. Failures in event handlers and asynchronous work are not caught.
 * The library keys it by the project id, so every opened project starts clean.
 */
export class EditorErrorBoundary extends Component<EditorErrorBoundaryProps, EditorErrorBoundaryState> {
  state: EditorErrorBoundaryState = { message: null };

  static getDerivedStateFromError(thrown: unknown): EditorErrorBoundaryState {
    return { message: failureText(thrown) };
  }

  componentDidCatch(thrown: unknown, info: ErrorInfo): void {
    console.error('编辑器出现错误', thrown, info.componentStack);
  }

  render(): ReactNode {
    if (this.state.message === null) return this.props.children;
    return (
      <div className="editor-view">
        <header className="editor-top">
          <button type="button" className="btn-back" onClick={this.props.onBack}>
            ← 返回
          </button>
          <div className="player-title">编辑器出现错误</div>
        </header>
        <div className="editor-stage-wrap">
          <div className="editor-error">{this.state.message}</div>
        </div>
      </div>
    );
  }
}
