import { isKeyRepeat } from './editor_ops';

/**
 * Which keys are held, to tell a held key's repeats from fresh presses. The app asks X for
 * repeats as presses only (no release between them), so a press of a key that is down is its
 * repeat; the gap rule stays for a server that still sends release/press pairs.
 */
export class KeyHolds {
  private readonly down = new Set<string>();
  private readonly releasedAt = new Map<string, number>();

  /** Records a press at `time` (event time, ms) and says whether it repeats a held key. */
  press(code: string, marked: boolean, time: number): boolean {
    const since = time - (this.releasedAt.get(code) ?? -Infinity);
    const repeat = this.down.has(code) || isKeyRepeat(marked, since);
    this.down.add(code);
    return repeat;
  }

  release(code: string, time: number): void {
    this.down.delete(code);
    this.releasedAt.set(code, time);
  }

  /** The window lost the keyboard: a key let go elsewhere sends its release elsewhere. */
  clear(): void {
    this.down.clear();
  }
}
