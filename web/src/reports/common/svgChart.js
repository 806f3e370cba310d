// A drawn chart as a static SVG picture, for a report saved as a file: the
// picture is taken from the layout Chart.js has already computed (its chart
// area, its scales' ticks and pixel positions, its legend boxes and the
// points of each curve), so it shows what the page shows without a script.
import { escapeHtml } from './format.js';

const FONT = 'Helvetica, Arial, sans-serif';
const TEXT_COLOR = '#444444';
const GRID_COLOR = '#e3e3e3';
const AXIS_COLOR = '#9a9a9a';

let clipNumber = 0;

function n(value) {
  return String(Math.round(value * 100) / 100);
}

// Colours reach the file as attribute values: only plain colour texts pass.
function colorOf(value, fallback) {
  const text = typeof value === 'string' ? value.trim() : '';
  return /^(#[0-9a-fA-F]{3,8}|rgba?\([0-9.,\s%]+\)|[a-zA-Z]+)$/.test(text) ? text : fallback;
}

function labelText(label) {
  return Array.isArray(label) ? label.join(' ') : String(label ?? '');
}

function text(x, y, content, { anchor = 'start', baseline = 'alphabetic', size = 12, weight = null, rotate = null,
  color = TEXT_COLOR } = {}) {
  return '<text x="' + n(x) + '" y="' + n(y) + '" font-size="' + size + '" fill="' + color + '"'
    + (anchor === 'start' ? '' : ' text-anchor="' + anchor + '"')
    + (baseline === 'alphabetic' ? '' : ' dominant-baseline="' + baseline + '"')
    + (weight ? ' font-weight="' + weight + '"' : '')
    + (rotate === null ? '' : ' transform="rotate(' + rotate + ' ' + n(x) + ' ' + n(y) + ')"')
    + '>' + escapeHtml(content) + '</text>';
}

function fontSize(font, fallback) {
  const size = Number(font?.size);
  return Number.isFinite(size) && size > 0 ? size : fallback;
}

function scaleParts(scale, area) {
  const grid = [];
  const axis = [];
  const horizontal = typeof scale.isHorizontal === 'function' ? scale.isHorizontal() : scale.axis === 'x';
  const options = scale.options ?? {};
  const tickSize = fontSize(options.ticks?.font, 11);
  const showGrid = options.grid?.display !== false;
  const showTicks = options.ticks?.display !== false && options.display !== false;
  for (const tick of scale.ticks ?? []) {
    const p = scale.getPixelForValue(tick.value);
    if (!Number.isFinite(p)) continue;
    const label = labelText(tick.label);
    if (horizontal) {
      if (p < area.left - 0.5 || p > area.right + 0.5) continue;
      if (showGrid) grid.push('<line x1="' + n(p) + '" y1="' + n(area.top) + '" x2="' + n(p) + '" y2="' + n(area.bottom) + '"/>');
      if (showTicks && label !== '') {
        const y = scale.position === 'top' ? scale.bottom - 4 : scale.top + 4;
        axis.push(text(p, y, label, { anchor: 'middle', baseline: scale.position === 'top' ? 'alphabetic' : 'hanging',
          size: tickSize }));
      }
    } else {
      if (p < area.top - 0.5 || p > area.bottom + 0.5) continue;
      if (showGrid) grid.push('<line x1="' + n(area.left) + '" y1="' + n(p) + '" x2="' + n(area.right) + '" y2="' + n(p) + '"/>');
      if (showTicks && label !== '') {
        const right = scale.position === 'right';
        axis.push(text(right ? scale.left + 6 : scale.right - 6, p, label, {
          anchor: right ? 'start' : 'end', baseline: 'middle', size: tickSize }));
      }
    }
  }
  if (options.display !== false) {
    let edge;
    if (horizontal) {
      const y = scale.position === 'top' ? area.top : area.bottom;
      edge = [area.left, y, area.right, y];
    } else {
      const x = scale.position === 'right' ? area.right : area.left;
      edge = [x, area.top, x, area.bottom];
    }
    axis.push('<line x1="' + n(edge[0]) + '" y1="' + n(edge[1]) + '" x2="' + n(edge[2]) + '" y2="' + n(edge[3])
      + '" stroke="' + AXIS_COLOR + '"/>');
    const title = options.title;
    if (title?.display && labelText(title.text) !== '') {
      const size = fontSize(title.font, 12);
      if (horizontal) {
        const y = scale.position === 'top' ? scale.top + size : scale.bottom - 3;
        axis.push(text((area.left + area.right) / 2, y, labelText(title.text), { anchor: 'middle', size }));
      } else {
        const x = scale.position === 'right' ? scale.right - 3 : scale.left + size;
        axis.push(text(x, (area.top + area.bottom) / 2, labelText(title.text), {
          anchor: 'middle', size, rotate: scale.position === 'right' ? 90 : -90 }));
      }
    }
  }
  return { grid, axis };
}

function datasetParts(chart, index, clipId) {
  const meta = chart.getDatasetMeta(index);
  const dataset = chart.data.datasets[index] ?? {};
  const parts = [];
  const lineOptions = meta.dataset?.options ?? {};
  const stroke = colorOf(lineOptions.borderColor ?? dataset.borderColor, '#1f6fb2');
  const width = Number(lineOptions.borderWidth ?? dataset.borderWidth ?? 2);
  const chartType = chart.config?.type;
  const showLine = (dataset.showLine ?? (chartType !== 'scatter')) && width > 0;
  const points = (meta.data ?? []).filter((p) => p && !p.skip && Number.isFinite(p.x) && Number.isFinite(p.y));
  if (showLine && points.length > 1) {
    const curved = Number(lineOptions.tension) > 0 || lineOptions.cubicInterpolationMode === 'monotone';
    let d = 'M' + n(points[0].x) + ' ' + n(points[0].y);
    for (let i = 1; i < points.length; i++) {
      const a = points[i - 1];
      const b = points[i];
      if (curved && [a.cp2x, a.cp2y, b.cp1x, b.cp1y].every(Number.isFinite)) {
        d += 'C' + n(a.cp2x) + ' ' + n(a.cp2y) + ' ' + n(b.cp1x) + ' ' + n(b.cp1y) + ' ' + n(b.x) + ' ' + n(b.y);
      } else {
        d += 'L' + n(b.x) + ' ' + n(b.y);
      }
    }
    const dash = Array.isArray(lineOptions.borderDash) && lineOptions.borderDash.length > 0
      ? ' stroke-dasharray="' + lineOptions.borderDash.map(Number).filter(Number.isFinite).join(' ') + '"' : '';
    parts.push('<path fill="none" stroke="' + stroke + '" stroke-width="' + n(width) + '"' + dash + ' d="' + d + '"/>');
  }
  // Dots are not clipped, so a point on the edge of the area stays whole;
  // only those lying beyond it are left out.
  const area = chart.chartArea;
  const dots = [];
  for (const point of points) {
    const radius = Number(point.options?.radius ?? dataset.pointRadius ?? 0);
    if (!(radius > 0)) continue;
    if (point.x < area.left - radius || point.x > area.right + radius
      || point.y < area.top - radius || point.y > area.bottom + radius) continue;
    const fill = colorOf(point.options?.backgroundColor ?? dataset.backgroundColor, stroke);
    dots.push('<circle cx="' + n(point.x) + '" cy="' + n(point.y) + '" r="' + n(radius) + '" fill="' + fill + '"/>');
  }
  return '<g clip-path="url(#' + clipId + ')">' + parts.join('') + '</g>' + dots.join('');
}

function legendParts(chart) {
  const legend = chart.legend;
  const options = chart.options?.plugins?.legend ?? {};
  if (!legend || options.display === false) return '';
  const items = legend.legendItems ?? [];
  const boxes = legend.legendHitBoxes ?? [];
  const labels = options.labels ?? {};
  const size = fontSize(labels.font ?? legend.options?.labels?.font, 12);
  const boxWidth = Number(labels.boxWidth ?? 40);
  const boxHeight = Number(labels.boxHeight ?? size);
  const lineHeight = Number(legend.options?.labels?.font?.lineHeight) * size || size * 1.2;
  const parts = [];
  items.forEach((item, i) => {
    const hit = boxes[i] ?? { left: chart.chartArea.right + 10, top: chart.chartArea.top + i * (size + 8), height: size };
    // A wrapped text (a list of lines) starts beside the box, as Chart.js
    // draws it, and goes on below.
    const lines = Array.isArray(item.text) ? item.text.map(String) : [String(item.text ?? '')];
    const middle = lines.length > 1 ? hit.top + Math.max(size, boxHeight) / 2 : hit.top + (hit.height ?? size) / 2;
    const color = colorOf(item.strokeStyle ?? item.fillStyle, '#1f6fb2');
    parts.push('<rect x="' + n(hit.left) + '" y="' + n(middle - boxHeight / 2) + '" width="' + n(boxWidth)
      + '" height="' + n(boxHeight) + '" fill="' + colorOf(item.fillStyle, color) + '" stroke="' + color + '"/>');
    lines.forEach((line, at) => parts.push(text(hit.left + boxWidth + size / 2, middle + at * lineHeight, line, {
      baseline: 'middle', size, color: item.hidden ? '#aaaaaa' : TEXT_COLOR })));
  });
  return '<g class="vk-svg-legend">' + parts.join('') + '</g>';
}

function titlePart(chart) {
  const title = chart.options?.plugins?.title;
  if (!title?.display || labelText(title.text) === '') return '';
  const size = fontSize(title.font, 12);
  const block = chart.titleBlock;
  const y = block && Number.isFinite(block.top) ? block.top + (block.height ?? size) / 2 : size;
  return text(chart.width / 2, y, labelText(title.text), { anchor: 'middle', baseline: 'middle', size, weight: 'bold' });
}

// chart: a Chart.js chart that has been drawn. Returns the SVG text, or the
// empty text for a chart that has no layout yet.
export function generateSVGFromChart(chart) {
  const area = chart?.chartArea;
  if (!area || !Number.isFinite(chart.width) || !Number.isFinite(chart.height)) return '';
  const clipId = 'vk-chart-clip-' + (++clipNumber);
  const grid = [];
  const axes = [];
  for (const scale of Object.values(chart.scales ?? {})) {
    const parts = scaleParts(scale, area);
    grid.push(...parts.grid);
    axes.push(...parts.axis);
  }
  const curves = [];
  (chart.data?.datasets ?? []).forEach((dataset, index) => {
    if (chart.isDatasetVisible(index)) curves.push(datasetParts(chart, index, clipId));
  });
  const width = n(chart.width);
  const height = n(chart.height);
  return '<svg xmlns="http://www.w3.org/2000/svg" class="vk-chart-svg" width="' + width + '" height="' + height
    + '" viewBox="0 0 ' + width + ' ' + height + '" font-family="' + FONT + '">'
    + '<defs><clipPath id="' + clipId + '"><rect x="' + n(area.left) + '" y="' + n(area.top) + '" width="'
    + n(area.right - area.left) + '" height="' + n(area.bottom - area.top) + '"/></clipPath></defs>'
    + '<rect width="' + width + '" height="' + height + '" fill="#ffffff"/>'
    + '<g stroke="' + GRID_COLOR + '" stroke-width="1">' + grid.join('') + '</g>'
    + curves.join('')
    + axes.join('')
    + titlePart(chart)
    + legendParts(chart)
    + '</svg>';
}
