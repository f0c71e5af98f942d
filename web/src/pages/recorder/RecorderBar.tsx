export function RecorderBar() {
  return <div data-page="recorder" />;
}
