import { mountPage } from '../mount';
import { AnnotationOverlay } from './AnnotationOverlay';

mountPage(AnnotationOverlay);
