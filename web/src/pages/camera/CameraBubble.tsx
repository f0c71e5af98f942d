export function CameraBubble() {
  return <div data-page="camera" />;
}
