// Reads a file of the media scheme piece by piece with byte-range requests. XMLHttpRequest,
// because the shell's web view refuses fetch() on that scheme; it works in workers too.

export interface RangePiece {
  bytes: ArrayBuffer;
  /** The file's whole size when the answer told it. */
  size: number | null;
}

/** Bytes [start, end) of url (fewer at the file's end). */
export function readRange(url: string, start: number, end: number, timeoutMs = 20_000): Promise<RangePiece> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', url);
    xhr.responseType = 'arraybuffer';
    xhr.timeout = timeoutMs;
    xhr.setRequestHeader('Range', `bytes=${start}-${end - 1}`);
    const fail = () => reject(new Error(`视频加载失败: ${url}`));
    xhr.onerror = fail;
    xhr.ontimeout = fail;
    xhr.onload = () => {
      const body = xhr.response as ArrayBuffer | null;
      if (!body) return fail();
      if (xhr.status === 206) {
        const total = /\/(\d+)\s*$/.exec(xhr.getResponseHeader('Content-Range') ?? '');
        resolve({ bytes: body, size: total ? Number(total[1]) : null });
      } else if (xhr.status === 200) {
        // A server that ignores the range sends everything.
        resolve({ bytes: body.slice(start, end), size: body.byteLength });
      } else if (xhr.status === 416) {
        resolve({ bytes: new ArrayBuffer(0), size: null });
      } else {
        fail();
      }
    };
    xhr.send();
  });
}
