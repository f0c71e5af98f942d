import { describe, expect, it } from 'vitest';
import { CAMERA_MIME_CANDIDATES, chunkToBase64, pickCameraMimeType } from '../../../src/pages/camera/camera_media';

describe('chunkToBase64', () => {
  // Sizes around the 32,768-byte slice, every byte value present.
  it.each([0, 1, 32_767, 32_768, 32_769, 100_003])('%i bytes equal Node\'s base64', async (size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 7 + (i >> 8)) & 0xff;
    expect(await chunkToBase64(new Blob([bytes]))).toBe(Buffer.from(bytes).toString('base64'));
  });
});

describe('pickCameraMimeType', () => {
  it.each([
    { supported: [...CAMERA_MIME_CANDIDATES], picked: 'video/webm;codecs=vp8' },
    { supported: ['video/webm', 'video/webm;codecs=vp9'], picked: 'video/webm;codecs=vp9' },
    { supported: ['video/mp4'], picked: 'video/mp4' },
    { supported: ['video/x-matroska'], picked: '' },
  ])('$supported → "$picked"', ({ supported, picked }) => {
    expect(pickCameraMimeType((t) => supported.includes(t))).toBe(picked);
  });
});
