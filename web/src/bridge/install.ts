// Imported first by every page, so window.__BRIVEL__ exists before any component runs.
import { installBridge } from './native';

installBridge();
