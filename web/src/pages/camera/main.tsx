import { commands, listen, startDragging, startResizeDragging } from '../../bridge/bindings';
import { mountPage } from '../mount';
import { CameraBubble, type WindowMoves } from './CameraBubble';
import { createCameraStore } from './camera_store';
import { createCameraController, type CameraDeps, type CameraRecorder } from './upload_controller';

const deps: CameraDeps = {
  getUserMedia: async (constraints) => navigator.mediaDevices.getUserMedia(constraints),
  recorders: {
    isTypeSupported: (type) => MediaRecorder.isTypeSupported(type),
    // The controller only sets the handlers and reads the state it declares.
    create: (stream, options) => new MediaRecorder(stream as MediaStream, options) as unknown as CameraRecorder,
  },
  commands,
  listen,
  console,
};

const moves: WindowMoves = { startDragging, startResizeDragging };

const store = createCameraStore();
const controller = createCameraController(deps, store);
controller.start().catch((e) => console.warn(e));
window.addEventListener('pagehide', () => controller.dispose());

// No strict mode: its doubled effects would open the camera twice.
mountPage(() => <CameraBubble store={store} moves={moves} />, { strict: false });
