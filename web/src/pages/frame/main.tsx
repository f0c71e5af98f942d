import { mountPage } from '../mount';
import { AreaFrame } from './AreaFrame';

mountPage(AreaFrame);
