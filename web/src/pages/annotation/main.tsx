import { mountPage } from '../mount';
import { AnnotationOverlay } from './AnnotationOverlay';

// No StrictMode: its doubled effects would size the canvas and capture the pointer twice.
mountPage(AnnotationOverlay, { strict: false });
