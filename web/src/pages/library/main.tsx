import { mountPage } from '../mount';
import { LibraryPage } from './LibraryPage';

mountPage(LibraryPage);
