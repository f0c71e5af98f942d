export function AreaPicker() {
  return <div data-page="area" />;
}
