import { mountPage } from '../mount';
import { CameraBubble } from './CameraBubble';

mountPage(CameraBubble);
