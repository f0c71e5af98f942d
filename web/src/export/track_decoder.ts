// One video read in byte ranges, demuxed and decoded in presentation order, without seeks:
// each output frame gets a copy of the planes of the last decoded frame at or before its
// time, taken only when there is room among the ready frames; past the track's end every
// output frame shares one held copy of the last frame.
import { createFile, DataStream, Endianness, MP4BoxBuffer, type ISOFile, type Movie, type Sample, type Track } from 'mp4box';
import type { HeldImage, PlaneImage } from './compose_protocol';
import { FrameChooser, presentationTime, type EditEntry } from './export_frames';
import { readRange } from './range_reader';

const READ_SIZE = 4 * 1024 * 1024;
/** Samples kept ready ahead of the decoder; more only when it has taken these. */
const SAMPLE_QUEUE = 60;
const DECODE_QUEUE = 4;

/** Ids of held pictures, unique within the worker. */
let nextHeldId = 1;

export class TrackDecoder {
  private readonly ready = new Map<number, PlaneImage>();
  /** Called whenever an output frame is ready or the track has failed. */
  onChange: () => void = () => {};
  error: Error | null = null;
  /** Every output frame is ready (or will never be). */
  done = false;

  private readonly samples: EncodedVideoChunk[] = [];
  private readonly buffers: ArrayBuffer[] = [];
  private decoder: VideoDecoder | null = null;
  private held: VideoFrame | null = null;
  private decoded = 0;
  private copies: Promise<void> = Promise.resolve();
  /** Output frames assigned a source frame whose copy is not taken yet. */
  private queued = 0;
  private limitReady = 1;
  private roomWaiters: (() => void)[] = [];
  /** The last frame's planes, shown by output frame `heldFrom` and every one after it. */
  private last: PlaneImage | null = null;
  private heldFrom = Infinity;
  private readonly heldId = nextHeldId++;
  private heldSent = false;
  private wake: (() => void) | null = null;
  private closed = false;

  private constructor(
    private readonly url: string,
    private readonly file: ISOFile,
    private readonly track: Track,
    private readonly config: VideoDecoderConfig,
    private position: number,
    private readonly chooser: FrameChooser,
  ) {}

  get width(): number {
    return this.track.video?.width ?? this.track.track_width;
  }

  get height(): number {
    return this.track.video?.height ?? this.track.track_height;
  }

  /** Reads up to the movie header and checks the decoder takes the track; rejects otherwise. */
  static async open(url: string, fps: number, total: number): Promise<TrackDecoder> {
    const file = createFile();
    let info: Movie | null = null;
    let failure: string | null = null;
    file.onReady = (movie) => {
      info = movie;
    };
    file.onError = (_module, message) => {
      failure = message;
    };
    let position = 0;
    for (let reads = 0; !info && !failure; reads++) {
      const piece = await readRange(url, position, position + READ_SIZE);
      if (piece.bytes.byteLength === 0 || reads > 64) break;
      const next = file.appendBuffer(MP4BoxBuffer.fromArrayBuffer(piece.bytes, position));
      position = typeof next === 'number' && next > position ? next : position + piece.bytes.byteLength;
    }
    const movie = info as Movie | null;
    const track = movie?.videoTracks[0];
    if (!movie || !track) throw new Error(failure ?? 'no video track');
    const description = avcDescription(file, track.id);
    const config: VideoDecoderConfig = {
      codec: track.codec,
      codedWidth: track.video?.width ?? track.track_width,
      codedHeight: track.video?.height ?? track.track_height,
      ...(description ? { description } : {}),
    };
    const support = await VideoDecoder.isConfigSupported(config);
    if (!support.supported) throw new Error(`decoder refuses ${track.codec}`);
    return new TrackDecoder(url, file, track, config, position, new FrameChooser(fps, total));
  }

  /** Size of this track's plane buffers (0 before the first copy). */
  bufferSize = 0;

  /** Takes a plane buffer back for the next copy. */
  recycle(buffer: ArrayBuffer): void {
    if (buffer.byteLength === this.bufferSize && this.buffers.length < 16) this.buffers.push(buffer);
  }

  /** Output frame n can be taken. */
  has(n: number): boolean {
    return this.ready.has(n) || (this.last !== null && n >= this.heldFrom);
  }

  /**
   * Output frame n's picture, once: its own planes, or past the end the held picture, whose
   * planes go with the first frame that shows it only.
   */
  take(n: number): PlaneImage | HeldImage | undefined {
    const own = this.ready.get(n);
    if (own) {
      this.ready.delete(n);
      this.roomWaiters.shift()?.();
      return own;
    }
    if (!this.last || n < this.heldFrom) return undefined;
    const { width, height } = this.last;
    if (this.heldSent) return { kind: 'held', id: this.heldId, width, height };
    this.heldSent = true;
    return { kind: 'held', id: this.heldId, width, height, image: this.last };
  }

  /** Decodes until every output frame is ready, keeping at most `limitReady` ready frames. */
  async run(limitReady: number): Promise<void> {
    this.limitReady = Math.max(1, limitReady);
    let edits: EditEntry[] = (this.track.edits ?? []).map((e) => ({ segmentDuration: e.segment_duration, mediaTime: e.media_time }));
    const decoder = new VideoDecoder({
      output: (frame) => this.output(frame),
      error: (e) => this.fail(new Error(e.message)),
    });
    this.decoder = decoder;
    decoder.configure(this.config);
    this.file.onSamples = (_id, _user, samples: Sample[]) => {
      // Without an edit list (a fragmented recording) the earliest composition time is the
      // start, as the edit list of the same recording would say; it is among the first samples.
      if (edits.length === 0 && samples.length > 0) edits = [{ segmentDuration: 0, mediaTime: Math.min(...samples.map((x) => x.cts)) }];
      for (const s of samples) {
        if (!s.data) continue;
        const time = presentationTime(s.cts, s.timescale, edits, this.track.movie_timescale);
        this.samples.push(
          new EncodedVideoChunk({
            type: s.is_sync ? 'key' : 'delta',
            timestamp: Math.round(time * 1e6),
            duration: Math.round((s.duration / s.timescale) * 1e6),
            data: s.data,
          }),
        );
      }
      const last = samples[samples.length - 1];
      if (last) this.file.releaseUsedSamples(this.track.id, last.number + 1);
    };
    this.file.setExtractionOptions(this.track.id, null, { nbSamples: 30 });
    this.file.start();
    // What was read before extraction began has been let go; the demuxer says where its
    // first missing sample is.
    this.position = this.file.nextSeekPosition ?? this.position;
    let endOfFile = false;
    try {
      while (!this.closed && !this.error) {
        if (this.chooser.remaining === 0) {
          // Every output frame has its source; the rest of the file is not needed.
          await this.copies;
          this.done = true;
          this.onChange();
          return;
        }
        // Copies still to take count as ready: one decoded frame can stand for many output frames.
        const behind = this.ready.size + this.queued >= this.limitReady;
        const next = !behind && decoder.decodeQueueSize < DECODE_QUEUE ? this.samples.shift() : undefined;
        if (next) {
          decoder.decode(next);
          continue;
        }
        if (!endOfFile && this.samples.length < SAMPLE_QUEUE) {
          endOfFile = !(await this.readMore());
          continue;
        }
        if (endOfFile && this.samples.length === 0) {
          await decoder.flush();
          await this.copies;
          await this.holdLast(this.chooser.end());
          this.done = true;
          this.onChange();
          return;
        }
        // No event says the decoder took a chunk: its outputs, the page's pace or a timer wake us.
        await new Promise<void>((resume) => {
          this.wake = resume;
          setTimeout(resume, 10);
        });
        this.wake = null;
      }
    } catch (e) {
      this.fail(e instanceof Error ? e : new Error(String(e)));
    }
  }

  /** Wakes the decode loop (more frames allowed, a buffer free). */
  poke(): void {
    this.wake?.();
  }

  close(): void {
    this.closed = true;
    this.poke();
    for (const resume of this.roomWaiters.splice(0)) resume();
    this.held?.close();
    this.held = null;
    if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
    this.file.stop();
    this.file.flush();
  }

  private async readMore(): Promise<boolean> {
    const piece = await readRange(this.url, this.position, this.position + READ_SIZE);
    if (piece.bytes.byteLength === 0) {
      this.file.flush();
      return false;
    }
    const next = this.file.appendBuffer(MP4BoxBuffer.fromArrayBuffer(piece.bytes, this.position));
    this.position = typeof next === 'number' && next >= 0 ? next : this.position + piece.bytes.byteLength;
    return piece.size === null || this.position < piece.size;
  }

  private output(frame: VideoFrame): void {
    if (this.closed) {
      frame.close();
      return;
    }
    const index = this.decoded++;
    const previous = this.held;
    this.held = frame;
    const assigned = this.chooser.offer(index, frame.timestamp / 1e6);
    this.queued += assigned.length;
    this.copies = this.copies.then(async () => {
      // The chooser names an earlier frame only while one is held.
      for (const [n, source] of assigned) {
        await this.room();
        this.queued--;
        const planes = await this.copy(source === index ? frame : (previous as VideoFrame));
        if (!planes) continue;
        this.ready.set(n, planes);
        this.onChange();
      }
      previous?.close();
    });
    this.copies.catch((e) => this.fail(e instanceof Error ? e : new Error(String(e))));
  }

  /** Waits while the ready frames fill the allowance (the page takes them in order). */
  private async room(): Promise<void> {
    while (!this.closed && this.ready.size >= this.limitReady) await new Promise<void>((resume) => this.roomWaiters.push(resume));
  }

  /** One copy of the last frame stands for every output frame from the first of `rest` on. */
  private async holdLast(rest: [number, number][]): Promise<void> {
    const first = rest[0];
    if (!this.held || !first) return;
    const planes = await this.copy(this.held);
    if (!planes) return;
    this.held.close();
    this.held = null;
    this.last = planes;
    this.heldFrom = first[0];
  }

  private async copy(frame: VideoFrame): Promise<PlaneImage | null> {
    if (this.closed) return null;
    if (frame.format !== 'I420') throw new Error(`unexpected frame format ${frame.format}`);
    const size = frame.allocationSize();
    this.bufferSize = size;
    let buffer = this.buffers.pop();
    if (!buffer || buffer.byteLength !== size) buffer = new ArrayBuffer(size);
    const layout = await frame.copyTo(buffer);
    const rect = frame.visibleRect;
    return {
      kind: 'i420',
      data: buffer,
      width: rect?.width ?? frame.displayWidth,
      height: rect?.height ?? frame.displayHeight,
      layout: layout.map((p) => ({ offset: p.offset, stride: p.stride })),
      matrix: frame.colorSpace?.matrix ?? null,
      fullRange: frame.colorSpace?.fullRange ?? null,
    };
  }

  private fail(e: Error): void {
    if (this.error || this.closed) return;
    this.error = e;
    this.onChange();
  }
}

/** The codec's configuration record (avcC and kin) without its box header. */
function avcDescription(file: ISOFile, trackId: number): Uint8Array | undefined {
  const trak = file.getTrackById(trackId);
  for (const entry of trak?.mdia?.minf?.stbl?.stsd?.entries ?? []) {
    const e = entry as unknown as Record<string, { write(s: DataStream): void } | undefined>;
    const box = e.avcC ?? e.hvcC ?? e.vpcC ?? e.av1C;
    if (box) {
      const stream = new DataStream(undefined, 0, Endianness.BIG_ENDIAN);
      box.write(stream);
      return new Uint8Array(stream.buffer as ArrayBuffer, 8);
    }
  }
  return undefined;
}
