import { describe, expect, it } from 'vitest';
import { REPEAT_GAP_MS } from '../../src/editor/editor_ops';
import { KeyHolds } from '../../src/editor/key_holds';

type Step = ['press', string, number, boolean] | ['release', string, number] | ['blur'];

// Each press step carries whether it must count as a repeat.
function run(steps: Step[]): void {
  const keys = new KeyHolds();
  steps.forEach((step, i) => {
    if (step[0] === 'press') expect(keys.press(step[1], false, step[2]), `step ${i}`).toBe(step[3]);
    else if (step[0] === 'release') keys.release(step[1], step[2]);
    else keys.clear();
  });
}

describe('KeyHolds', () => {
  it.each<[string, Step[]]>([
    ['a held key repeating as presses only, however late they come', [
      ['press', 'Space', 0, false], ['press', 'Space', 700, true], ['press', 'Space', 2000, true],
      ['release', 'Space', 2100], ['press', 'Space', 2600, false]]],
    ['a repeat sent as a release and a press at once', [
      ['press', 'Space', 0, false], ['release', 'Space', 660], ['press', 'Space', 660, true],
      ['release', 'Space', 700], ['press', 'Space', 700 + REPEAT_GAP_MS, false]]],
    ['another key held between two presses', [
      ['press', 'Space', 0, false], ['press', 'Delete', 50, false], ['release', 'Space', 80],
      ['press', 'Space', 400, false], ['press', 'Delete', 450, true]]],
    ['a release lost to another window', [['press', 'Space', 0, false], ['blur'], ['press', 'Space', 900, false]]],
  ])('%s', (_name, steps) => run(steps));

  it('takes the view\'s own repeat mark', () => {
    expect(new KeyHolds().press('Space', true, 0)).toBe(true);
  });
});
