// The export card's time left, from the frames per second so far. Pure: the card passes the
// clock's readings in (milliseconds).

export interface RateSample {
  at: number;
  done: number;
}

/** Seconds left at `now`, or null while the rate is not known yet (under a second, or no frame since the first sample). */
export function exportSecondsLeft(first: RateSample, last: RateSample, total: number, now: number): number | null {
  const elapsed = (last.at - first.at) / 1000;
  const frames = last.done - first.done;
  if (elapsed < 1 || frames <= 0) return null;
  const fps = frames / elapsed;
  const left = (total - last.done) / fps - Math.max(0, now - last.at) / 1000;
  return Math.max(0, left);
}

/** "剩余约 8 秒", "剩余约 2 分 5 秒", "剩余约 1 小时 3 分"; while unknown, "正在估算剩余时间…". */
export function timeLeftText(seconds: number | null): string {
  if (seconds === null || !Number.isFinite(seconds)) return '正在估算剩余时间…';
  const s = Math.max(1, Math.round(seconds));
  if (s < 60) return `剩余约 ${s} 秒`;
  if (s < 3600) return `剩余约 ${Math.floor(s / 60)} 分 ${s % 60} 秒`;
  return `剩余约 ${Math.floor(s / 3600)} 小时 ${Math.floor((s % 3600) / 60)} 分`;
}

/** The first and the latest progress of one export; a new export starts with a fresh one. */
export class ExportRateTracker {
  private first: RateSample | null = null;
  private last: RateSample | null = null;

  note(done: number, at: number): void {
    if (this.first === null || this.last === null || done < this.last.done) this.first = { at, done };
    this.last = { at, done };
  }

  text(total: number, now: number): string {
    if (this.first === null || this.last === null) return timeLeftText(null);
    return timeLeftText(exportSecondsLeft(this.first, this.last, total, now));
  }
}
