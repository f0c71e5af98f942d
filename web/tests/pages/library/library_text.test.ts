import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  cardMetaText,
  deleteConfirmText,
  deleteFailuresText,
  deleteSelectedText,
  formatCardDate,
  prefixedFailure,
  pruneSelection,
  selectionCountText,
  trimWhiteSpace,
} from '../../../src/pages/library/library_text';

// Local days are read in a zone of its own, so an offset's day and the local one can differ.
let zone: string | undefined;
beforeAll(() => {
  zone = process.env.TZ;
  process.env.TZ = 'Asia/Shanghai';
});
afterAll(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

describe('formatCardDate', () => {
  it.each([
    ['2026-03-04T10:20:30+08:00', '2026-03-04'],
    ['2026-03-04T10:20:30.123+08:00', '2026-03-04'],
    ['2026-03-04T10:20:30.123456+08:00', '2026-03-04'],
    ['2026-03-04T10:20:30.123456789+08:00', '2026-03-04'],
    ['2026-03-04T23:59:59.999999999+08:00', '2026-03-04'],
    // The offset's day is the 4th; in Shanghai it is already the 5th.
    ['2026-03-04T20:00:00-05:00', '2026-03-05'],
    ['2026-03-04T17:00:00Z', '2026-03-05'],
    ['2026-03-04T15:59:59Z', '2026-03-04'],
    ['2026-12-31T23:30:00+14:00', '2026-12-31'],
    ['2026-01-01T00:30:00+09:30', '2025-12-31'],
    ['0050-01-02T12:00:00+08:00', '50-01-02'],
    ['2026-03-04 10:20:30+08:00', '2026-03-04'],
  ])('%s is the local day %s', (createdAt, day) => {
    expect(formatCardDate(createdAt)).toBe(day);
  });

  it.each(['', 'yesterday', '2026-02-30T10:00:00+08:00', '2026-13-01T10:00:00+08:00', '2026-03-04', '2026-03-04T25:00:00Z', '2026-03-04T10:00:00+08'])(
    '%j cannot be read and gives ""',
    (createdAt) => {
      expect(formatCardDate(createdAt)).toBe('');
    },
  );

  it('an unreadable date leaves the meta line starting with " · "', () => {
    const meta = cardMetaText({ createdAt: 'not a date', width: 1920, height: 1080, hasAudio: true });
    expect(meta).toBe(' · 1920×1080 · 有声音');
  });
});

describe('trimWhiteSpace', () => {
  it.each([
    ['\u3000标题\u3000', '标题'],
    ['\u00a0标题\u00a0', '标题'],
    ['\u2028标题\u2029', '标题'],
    ['\t标题\n', '标题'],
    ['\u0085\u1680\u2000\u200a\u202f\u205f 标题\r\v\f', '标题'],
    ['\u200b标题\u200b', '\u200b标题\u200b'],
    ['\u3000 \t', ''],
    ['a\u3000b', 'a\u3000b'],
  ])('%j → %j', (raw, trimmed) => {
    expect(trimWhiteSpace(raw)).toBe(trimmed);
  });
});

describe('pruneSelection', () => {
  it('keeps the very same set when the list still holds every id', () => {
    const selected = new Set(['a', 'b']);
    expect(pruneSelection(selected, ['c', 'b', 'a'])).toBe(selected);
  });

  it('drops the ids the list lacks', () => {
    expect([...pruneSelection(new Set(['a', 'b', 'c']), ['c', 'a'])]).toEqual(['a', 'c']);
  });
});

describe('texts', () => {
  it.each([
    [selectionCountText(0, 3), '共 3 条录制'],
    [selectionCountText(2, 3), '已选 2 条，共 3 条'],
    [deleteSelectedText(0, false), '删除所选'],
    [deleteSelectedText(2, false), '删除所选（2）'],
    [deleteSelectedText(2, true), '正在删除…'],
    [deleteConfirmText(1), '确定删除这条录制吗？删除后无法恢复。'],
    [deleteConfirmText(3), '确定删除选中的 3 条录制吗？删除后无法恢复。'],
    [deleteFailuresText(['B：正在使用']), '有 1 条录制删除失败：\nB：正在使用'],
    [cardMetaText({ createdAt: '2026-03-04T10:20:30+08:00', width: 1280, height: 720, hasAudio: false }), '2026-03-04 · 1280×720'],
    [prefixedFailure('重命名失败：', '标题不能为空'), '重命名失败：标题不能为空'],
    [prefixedFailure('另存为失败：', '另存为失败：磁盘已满'), '另存为失败：磁盘已满'],
    [prefixedFailure('打开视频文件路径失败：', '打开视频文件路径失败：没有文件管理器'), '打开视频文件路径失败：没有文件管理器'],
    [prefixedFailure('打开视频菜单失败：', new Error('页面桥不可用')), '打开视频菜单失败：页面桥不可用'],
  ])('%j', (text, expected) => {
    expect(text).toBe(expected);
  });
});
