import { mountPage } from '../mount';
import { AreaPicker } from './AreaPicker';

mountPage(AreaPicker);
