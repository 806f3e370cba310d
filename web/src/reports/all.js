// The helpers every report shares, published as page functions for the
// report scripts and the rest of the page.
import { vkConstants, vkFrmt } from './common/format.js';
import { vkDisplayMessage, vkGetHtmlReportHeader } from './common/frame.js';
import { highlightVKSourceCode } from './common/highlight.js';
import { getVKHintValue } from './common/hints.js';
import { vkReportGetMessagesListHtml, vkReportGetMessagesTableHtml } from './common/messages.js';
import { generateSVGFromChart } from './common/svgChart.js';

Object.assign(globalThis, {
  vkConstants,
  vkFrmt,
  getVKHintValue,
  vkReportGetMessagesTableHtml,
  vkReportGetMessagesListHtml,
  highlightVKSourceCode,
  vkGetHtmlReportHeader,
  vkDisplayMessage,
  generateSVGFromChart,
});
