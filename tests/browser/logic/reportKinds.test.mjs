import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { answerKind, plainAnswerText } from '../../../web/src/solver/answers.js';
import { clientTypeFromReport, clientTypeInfo, reportRendererName } from '../../../web/src/solver/clientTypes.js';

describe('server answers', () => {
  test('are told apart by how they begin', () => {
    const cases = [
      ['{"VKVer":"7.0.82","ProgType":"LEQ"}', 'report'],
      ['{\n  "VKVer": "7.0.82",\n  "ProgType": "NLP"\n}', 'report'], // indented optimisation report
      ['  \r\n{ "VKVer": "7"}', 'report'],
      ['{"status":"Error","output":"x"}', 'text'], // the route's own error JSON is no report
      ['<div>\n<p>Execution Error</p></div>', 'markup'],
      ['\n <div>x</div>', 'markup'],
      ['Error: Parse Error: bad', 'text'],
      ['No model found', 'text'],
      ['', 'blank'],
      [' \r\n\t', 'blank'],
      [undefined, 'blank'],
    ];
    for (const [answer, kind] of cases) assert.equal(answerKind(answer), kind, JSON.stringify(answer));
  });

  test('the route\'s error JSON is shown as its text, any other text as it stands', () => {
    const cases = [
      ['{"status":"Error","output":"Request body is larger than 33554432 bytes."}',
        'Error: Request body is larger than 33554432 bytes.'],
      ['{"status":"Error","output":"Program content is empty."}', 'Error: Program content is empty.'],
      ['{"status":"Error","output":"Error: x <b>"}', 'Error: x <b>'],
      ['{"status":"Error","output":null}', 'Error: The server refused the program without giving a reason.'],
      ['Error: Parse Error: bad', 'Error: Parse Error: bad'],
      ['{"status":"ok","output":"x"}', '{"status":"ok","output":"x"}'],
      ['{"status":"Error"', '{"status":"Error"'],
      ['No model found', 'No model found'],
    ];
    for (const [answer, shown] of cases) assert.equal(plainAnswerText(answer), shown, answer);
  });
});

describe('program kinds', () => {
  test('the report names its kind until the browser checker does', () => {
    const cases = [
      [{ ProgSubTypeID: 0 }, 0],
      [{ ProgSubTypeID: 8 }, 8],
      [{ ProgSubTypeID: 16 }, 16],
      [{ ProgSubTypeID: 32 }, 18], // integration: the server's 32 is the browser's 18
      [{ ProgSubType: 'opt_al' }, 37],
      [{ ProgSubType: 'opt_grg' }, 37],
      [{ ProgSubType: 'opt_nlp' }, 37],
      [{ ProgSubTypeID: 99 }, 99],
      [{ ProgSubTypeID: '0' }, null],
      [{}, null],
      [null, null],
    ];
    for (const [report, type] of cases) assert.equal(clientTypeFromReport(report), type, JSON.stringify(report));
  });

  test('the renderer follows the browser type', () => {
    const cases = [
      [8, {}, 'generateReportDEQ'],
      [0, {}, 'generateReportLEQ'],
      [2, {}, 'generateReportNLE0'],
      [4, {}, 'generateReportNLE1'],
      [6, {}, 'generateReportNLES'],
      [10, {}, 'generateReportRegPol'],
      [12, {}, 'generateReportRegPol'],
      [14, {}, 'generateReportRegML'],
      [16, {}, 'generateReportRegNL'],
      [18, { ProgSubTypeID: 32 }, 'generateReportRegInt'],
      [37, { ProgSubType: 'opt_nlp' }, 'generateReportOptNlpBa'],
      [37, { ProgSubType: 'opt_al' }, 'generateReportOptGrg'],
      [37, { ProgSubType: 'opt_grg' }, 'generateReportOptGrg'],
    ];
    for (const [type, report, name] of cases) assert.equal(reportRendererName(type, report), name, `${type}`);
  });

  test('any other type is refused by name', () => {
    for (const type of [32, 99, 1, null]) {
      assert.throws(() => reportRendererName(type, {}), { message: 'Unknown job type ' + type });
    }
  });

  test('names, short names and tab letters; unknown types show stars', () => {
    assert.deepEqual(
      [0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 37].map((t) => clientTypeInfo(t).shortName),
      ['LEQ', 'EXP', 'NLE', 'NLES', 'DEQ', 'PREG', 'LREG', 'MREG', 'NREG', 'IREG', 'NLP']);
    assert.equal(clientTypeInfo(18).name, 'Numerical integration');
    assert.equal(clientTypeInfo(2).letter, 'C');
    assert.equal(clientTypeInfo(99).name, '** Unknown **');
    assert.equal(clientTypeInfo(99).shortName, '**');
  });
});
