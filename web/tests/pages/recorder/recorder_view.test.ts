import { describe, expect, it } from 'vitest';
import {
  cutText,
  displayLabel,
  emptySourceText,
  inputBadges,
  litBars,
  micLabel,
  micTitle,
  showsMeter,
  systemAudioTitle,
  failureToShow,
  viewForPhase,
  windowLabel,
} from '../../../src/pages/recorder/recorder_view';

const source = (title: string, isPrimary = false) => ({
  id: 'x',
  kind: 'window',
  title,
  width: 2560,
  height: 1440,
  isPrimary,
});

describe('cuts', () => {
  const a22 = 'a'.repeat(22);
  const a20 = 'a'.repeat(20);
  it.each([
    ['window title of 22 stays', windowLabel(source(a22)), a22],
    ['window title of 23 is cut to 22 and …', windowLabel(source(`${a22}b`)), `${a22}…`],
    ['Chinese title of 23', windowLabel(source('终'.repeat(23))), `${'终'.repeat(22)}…`],
    ['microphone name of 20 stays', micLabel({ id: '0', name: a20 }), a20],
    ['microphone name of 21 is cut to 20 and …', micLabel({ id: '0', name: `${a20}b` }), `${a20}…`],
    // An emoji is two UTF-16 units: a cut between them moves one unit back.
    ['emoji across the title cut', windowLabel(source(`${'a'.repeat(21)}😀b`)), `${'a'.repeat(21)}…`],
    ['emoji ending at the title cut', windowLabel(source(`${'a'.repeat(20)}😀b`)), `${'a'.repeat(20)}😀…`],
    ['emoji across the name cut', micLabel({ id: '0', name: `${'a'.repeat(19)}😀` }), `${'a'.repeat(19)}…`],
    ['21 units ending in an emoji is not cut', cutText(`${'a'.repeat(19)}😀`, 21), `${'a'.repeat(19)}😀`],
  ])('%s', (_, shown, expected) => {
    expect(shown).toBe(expected);
  });
});

describe('labels', () => {
  it('display entries and titles', () => {
    expect(displayLabel({ ...source('内置屏幕', true), kind: 'display' })).toBe('内置屏幕（主屏） · 2560×1440');
    expect(displayLabel({ ...source('HDMI-1'), kind: 'display' })).toBe('HDMI-1 · 2560×1440');
    expect(systemAudioTitle('TestSpeaker')).toBe('系统声音（来自 TestSpeaker）');
    expect(systemAudioTitle(null)).toBe('系统声音（未检测到输出设备）');
    expect(micTitle({ id: '1', name: 'FakeMic' })).toBe('麦克风：FakeMic');
    expect(micTitle(null)).toBe('选择麦克风');
  });

  it.each([
    [[], true, '正在加载…'],
    [[], false, '无可用录制源'],
    [[source('a')], true, null],
  ])('empty source list entry %#', (sources, loading, text) => {
    expect(emptySourceText(sources, loading)).toBe(text);
  });
});

describe('level meter', () => {
  it.each([
    [0, 0],
    [1, 1],
    [25, 1],
    [26, 2],
    [51, 3],
    [76, 4],
    [100, 4],
  ])('level %i lights %i bars, from the lowest', (level, lit) => {
    const bars = litBars(level);
    expect(bars).toHaveLength(4);
    expect(bars).toEqual([0, 1, 2, 3].map((k) => k < lit));
  });

  it.each([
    ['recording', true, true],
    ['paused', true, false],
    ['recording', false, false],
  ])('shown while %s with a listed microphone %s: %s', (phase, listed, shown) => {
    expect(showsMeter(phase, listed)).toBe(shown);
  });
});

describe('input badges', () => {
  const none = { systemAudio: false, outputDevice: null, micListed: false, cameraEnabled: false, areaSet: false };
  it.each([
    ['everything', { systemAudio: true, outputDevice: 'S', micListed: true, cameraEnabled: true, areaSet: true }, ['声', '麦', '摄', '框']],
    ['system sound with no known output: empty group', { ...none, systemAudio: true }, []],
    ['an area alone: no group', { ...none, areaSet: true }, null],
    ['nothing: no group', none, null],
    ['known output but system sound off, camera on', { ...none, outputDevice: 'S', cameraEnabled: true }, ['摄']],
    ['microphone and area', { ...none, micListed: true, areaSet: true }, ['麦', '框']],
  ])('%s', (_, inputs, marks) => {
    expect(inputBadges(inputs)).toEqual(marks);
  });
});

describe('the failure a status change shows', () => {
  const status = (phase: string, error: string | null = null) => ({ phase, projectId: null, elapsedSec: 0, error });
  it.each([
    ['a new failure', status('finalizing'), status('failed', '已保存'), '已保存'],
    ['the same failure refreshed', status('failed', '已保存'), status('failed', '已保存'), null],
    ['another failure text', status('failed', '旧'), status('failed', '新'), '新'],
    ['failed without a text', status('finalizing'), status('failed'), null],
    ['not failed', status('recording'), status('idle'), null],
  ])('%s', (_, previous, next, shown) => {
    expect(failureToShow(previous, next)).toBe(shown);
  });
});

describe('view by phase', () => {
  it.each([
    ['idle', 'setup'],
    ['failed', 'setup'],
    ['recording', 'recording'],
    ['paused', 'recording'],
    ['finalizing', 'saving'],
    ['something-new', 'saving'],
  ])('%s → %s', (phase, view) => {
    expect(viewForPhase(phase)).toBe(view);
  });
});
