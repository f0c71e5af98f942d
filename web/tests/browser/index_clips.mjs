// Video fixtures that show their own frame index, encoded the way the recorder encodes
// (libx264 veryfast, crf 20, B-frames, GOP 250, faststart), and a server for them that
// answers byte ranges and allows every origin, as the media scheme does.
import { execFile } from 'node:child_process';
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

/** Bits of the screen clip's index: vertical stripes, bit 0 leftmost. */
export const SCREEN_BITS = 8;
/** Bits of the camera clip's index: horizontal bands in the middle of the picture, bit 0 on top. */
export const CAMERA_BITS = 8;

const RECORDER_H264 = ['-c:v', 'libx264', '-preset', 'veryfast', '-crf', '20', '-bf', '3', '-g', '250', '-pix_fmt', 'yuv420p'];

async function ffmpeg(args) {
  await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { maxBuffer: 1 << 20 });
}

/** A 1920 x 1080 clip of `seconds` at `fps`; its frame k shows k in stripes. */
export async function screenClip(dir, name, fps, seconds) {
  const out = join(dir, name);
  const stripes = `geq=lum='if(bitand(floor(N/pow(2,X)),1),235,16)':cb=128:cr=128,scale=1920:1080:flags=neighbor,setsar=1`;
  await ffmpeg(['-f', 'lavfi', '-i', `color=c=black:s=${SCREEN_BITS}x2:r=${fps}:d=${seconds}`, '-vf', stripes, ...RECORDER_H264, '-movflags', '+faststart', out]);
  return out;
}

/**
 * A screen clip like `screenClip` of `frames` frames whose frames from `from` on come `gap`
 * seconds late: the picture stands still that long, as a recording of an idle screen does.
 */
export async function stillScreenClip(dir, name, fps, frames, from, gap) {
  const out = join(dir, name);
  const stripes = `geq=lum='if(bitand(floor(N/pow(2,X)),1),235,16)':cb=128:cr=128,scale=1920:1080:flags=neighbor,setsar=1`;
  const late = `setpts='if(gte(N,${from}),PTS+${gap}/TB,PTS)'`;
  await ffmpeg([
    '-f', 'lavfi', '-i', `color=c=black:s=${SCREEN_BITS}x2:r=${fps}:d=${frames / fps}`, '-vf', `${stripes},${late}`,
    '-fps_mode', 'passthrough', ...RECORDER_H264, '-movflags', '+faststart', out,
  ]);
  return out;
}

/** A 640 x 480 camera clip; its frame k shows k in bands between 10 % and 90 % of its height. */
export async function cameraClip(dir, name, fps, seconds) {
  const out = join(dir, name);
  const bands = `geq=lum='if(between(Y,2,17),if(bitand(floor(N/pow(2,floor((Y-2)/2))),1),235,16),128)':cb=128:cr=128,scale=640:480:flags=neighbor,setsar=1`;
  await ffmpeg(['-f', 'lavfi', '-i', `color=c=black:s=2x20:r=${fps}:d=${seconds}`, '-vf', bands, ...RECORDER_H264, '-movflags', '+faststart', out]);
  return out;
}

/** The same stream in fragments, as a recording is left when its faststart pass failed. */
export async function fragmentedCopy(dir, source, name) {
  const out = join(dir, name);
  await ffmpeg(['-i', source, '-c', 'copy', '-movflags', '+frag_keyframe+empty_moov+default_base_moof', out]);
  return out;
}

/**
 * Serves the files of `dir` with single byte ranges and "Access-Control-Allow-Origin: *".
 * Paths under /stall/ are accepted and never answered.
 */
export async function serveMedia(dir) {
  const stalled = new Set();
  const server = createServer(async (req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'Range',
      'Access-Control-Expose-Headers': 'Content-Length, Content-Range, Accept-Ranges',
    };
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    if (path.startsWith('/stall/')) {
      stalled.add(res);
      return;
    }
    const file = join(dir, path.replace(/^\/+/, '').replace(/\.\./g, ''));
    let size;
    try {
      size = (await stat(file)).size;
    } catch {
      return res.writeHead(404, cors).end();
    }
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? '');
    if (!range) {
      res.writeHead(200, { ...cors, 'Content-Type': 'video/mp4', 'Content-Length': size, 'Accept-Ranges': 'bytes' });
      return createReadStream(file).pipe(res);
    }
    const first = Number(range[1]);
    const last = Math.min(range[2] === '' ? size - 1 : Number(range[2]), size - 1);
    if (first >= size || first > last) return res.writeHead(416, { ...cors, 'Content-Range': `bytes */${size}` }).end();
    res.writeHead(206, {
      ...cors,
      'Content-Type': 'video/mp4',
      'Content-Length': last - first + 1,
      'Content-Range': `bytes ${first}-${last}/${size}`,
      'Accept-Ranges': 'bytes',
    });
    createReadStream(file, { start: first, end: last }).pipe(res);
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((ok) => {
        for (const res of stalled) res.destroy();
        server.closeAllConnections?.();
        server.close(() => ok());
      }),
  };
}
