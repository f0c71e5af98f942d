// Which way an export's frames go to the native session: raw pixels over the loopback frame
// endpoint where the native side opened it (the default: no PNG to make and undo, about half
// the compose workers' CPU), else PNG images in write_export_frame calls, which a caller can
// also ask for. Chosen once per export, after begin_export and before the first frame.
import { isFrameSocketAddress, type FrameSocketAddress } from './frame_socket';

export type FrameChannel = 'socket' | 'png';

/** The bridge's invoke as this module uses it: the one command that opens the endpoint. */
export type ChannelInvoke = (command: 'open_export_frame_socket', args: { connections: number }) => Promise<unknown>;

/** The endpoint's address for `connections` clients unless `wanted` is 'png', or null for PNG calls. */
export async function openFrameChannel(
  call: ChannelInvoke,
  connections: number,
  wanted: FrameChannel | undefined,
): Promise<FrameSocketAddress | null> {
  let address: FrameSocketAddress | null = null;
  if (wanted !== 'png' && typeof WebSocket === 'function') {
    const answer = await call('open_export_frame_socket', { connections });
    if (isFrameSocketAddress(answer)) address = answer;
  }
  console.debug(`export frames: ${address ? `raw over the loopback endpoint, ${connections} connections` : 'PNG calls'}`);
  return address;
}
