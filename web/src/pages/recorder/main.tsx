import { mountPage } from '../mount';
import { RecorderBar } from './RecorderBar';
import { createRecorderStore } from './recorder_store';

// One store for the page's whole life: the window is only hidden and shown.
const store = createRecorderStore();

mountPage(function RecorderPage() {
  return <RecorderBar store={store} />;
});
