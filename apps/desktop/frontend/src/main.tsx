import { createRoot } from 'react-dom/client';
import { start } from './start/start';
import './index.css';

const root = document.getElementById('app');
if (root) void start(createRoot(root));
