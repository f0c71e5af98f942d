// The camera request, the recorder's type choice and the chunk encoding of the camera upload.

/** What the preview asks of the camera: 720p at up to 30 fps, no sound. */
export const CAMERA_CONSTRAINTS: MediaStreamConstraints = {
  video: {
    width: { ideal: 1280 },
    height: { ideal: 720 },
    frameRate: { ideal: 30, max: 30 },
  },
  audio: false,
};

/** Tried in this order; the first one the web view can record is used. */
export const CAMERA_MIME_CANDIDATES = [
  'video/webm;codecs=vp8',
  'video/webm;codecs=vp9',
  'video/webm',
  'video/mp4;codecs=avc1.42E01E',
  'video/mp4',
] as const;

export const CAMERA_VIDEO_BITS_PER_SECOND = 4_000_000;
export const CAMERA_CHUNK_INTERVAL_MS = 1_000;

/** At most this many byte values go into one String.fromCharCode call. */
export const BINARY_STRING_SLICE = 32_768;

/** The first candidate the recorder supports, or '' (the recorder's own default) when none is. */
export function pickCameraMimeType(isTypeSupported: (type: string) => boolean): string {
  for (const type of CAMERA_MIME_CANDIDATES) {
    if (isTypeSupported(type)) return type;
  }
  return '';
}

/** Standard base64 (padded) of a whole chunk; the slices only bound each conversion step. */
export async function chunkToBase64(chunk: Blob): Promise<string> {
  const bytes = new Uint8Array(await chunk.arrayBuffer());
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += BINARY_STRING_SLICE) {
    const slice = bytes.subarray(i, i + BINARY_STRING_SLICE);
    parts.push(String.fromCharCode.apply(null, slice as unknown as number[]));
  }
  return btoa(parts.join(''));
}
