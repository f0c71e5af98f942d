export function LibraryPage() {
  return <div data-page="library" />;
}
