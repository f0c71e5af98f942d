export function AnnotationOverlay() {
  return <div data-page="annotation" />;
}
