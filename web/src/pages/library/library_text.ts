// The library page's pure parts: dates, the title trim, selection pruning and its texts.
import { failureText } from '../../bridge/errors';

const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))?$/;

const two = (n: number) => String(n).padStart(2, '0');

/** A createdAt text as the instant it names; null when it is no RFC 3339 date and time. */
export function parseCreatedAt(text: string): Date | null {
  const m = RFC3339.exec(text.trim());
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60) return null;
  const millis = m[7] ? Math.floor(Number(`0.${m[7]}`) * 1000) : 0;
  // A leap second counts as the last moment of its minute.
  const fields = [hour, minute, Math.min(second, 59), millis] as const;
  // setUTCFullYear, because Date.UTC takes years 0 to 99 as 1900 to 1999.
  const utc = new Date(0);
  utc.setUTCFullYear(year, month - 1, day);
  utc.setUTCHours(...fields);
  if (utc.getUTCDate() !== day) return null;
  const wall = utc.getTime();
  if (m[8]) return new Date(wall);
  if (m[9]) {
    const offsetHours = Number(m[10]);
    const offsetMinutes = Number(m[11]);
    if (offsetHours > 23 || offsetMinutes > 59) return null;
    const offset = (offsetHours * 60 + offsetMinutes) * 60_000 * (m[9] === '-' ? -1 : 1);
    return new Date(wall - offset);
  }
  // Without an offset the text is taken as local time.
  const local = new Date(0);
  local.setFullYear(year, month - 1, day);
  local.setHours(...fields);
  return local;
}

/** The local day of a createdAt text as "YYYY-MM-DD", or "" when it cannot be read. */
export function formatCardDate(createdAt: string): string {
  const date = parseCreatedAt(createdAt);
  if (!date) return '';
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

// Every character with the Unicode White_Space property; U+200B is not one of them.
const WHITE_SPACE = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const EDGE_WHITE_SPACE = new RegExp(`^${WHITE_SPACE}+|${WHITE_SPACE}+$`, 'g');

/** Removes White_Space characters from both ends, as rename_project does. */
export function trimWhiteSpace(text: string): string {
  return text.replace(EDGE_WHITE_SPACE, '');
}

/** The selection without the ids the list lacks; the same set when nothing is dropped. */
export function pruneSelection(selected: ReadonlySet<string>, listedIds: readonly string[]): ReadonlySet<string> {
  const listed = new Set(listedIds);
  let dropped = false;
  for (const id of selected) {
    if (!listed.has(id)) {
      dropped = true;
      break;
    }
  }
  if (!dropped) return selected;
  return new Set([...selected].filter((id) => listed.has(id)));
}

export function selectionCountText(selected: number, total: number): string {
  return selected > 0 ? `已选 ${selected} 条，共 ${total} 条` : `共 ${total} 条录制`;
}

export function deleteSelectedText(selected: number, deleting: boolean): string {
  if (deleting) return '正在删除…';
  return selected > 0 ? `删除所选（${selected}）` : '删除所选';
}

export function deleteConfirmText(count: number): string {
  return count === 1 ? '确定删除这条录制吗？删除后无法恢复。' : `确定删除选中的 ${count} 条录制吗？删除后无法恢复。`;
}

export function deleteFailuresText(lines: readonly string[]): string {
  return `有 ${lines.length} 条录制删除失败：\n${lines.join('\n')}`;
}

export function cardMetaText(project: { createdAt: string; width: number; height: number; hasAudio: boolean }): string {
  const audio = project.hasAudio ? ' · 有声音' : '';
  return `${formatCardDate(project.createdAt)} · ${project.width}×${project.height}${audio}`;
}

/** "{prefix}{error}", unless the native message already begins with that prefix. */
export function prefixedFailure(prefix: string, failure: unknown): string {
  const text = failureText(failure);
  return text.startsWith(prefix) ? text : `${prefix}${text}`;
}
