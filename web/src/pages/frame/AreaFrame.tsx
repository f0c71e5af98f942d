export function AreaFrame() {
  return <div data-page="frame" />;
}
