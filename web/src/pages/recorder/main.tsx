import { mountPage } from '../mount';
import { RecorderBar } from './RecorderBar';

mountPage(RecorderBar);
