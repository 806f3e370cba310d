/*
 * Solve turns one program text into one answer: it loads the text into a ProgramMetaData, hands it
 * to the driver for its program type, and turns a failed load, an unknown type or any escaping
 * exception into a Failure whose text starts with "Error: ". `type` starts at leq and each driver
 * overwrites it by reference, so the catch handlers report the last kind a driver set.
 * GetFailedStateHtml builds the HTML failure page from a message list, with AppendRow writing each
 * row and HtmlEscape neutralising message text. ReadMessages judges a message list, and
 * JobProgramTypeFormmated gives the four-letter code the job log uses.
 */
#include "server/solve/Api.h"

#include <exception>
#include <new>

#include "language/program/CancellationState.h"
#include "language/program/HelperFastLinesParser.h"
#include "language/text/Utf8Text.h"
#include "server/common/ExceptionMessage.h"

namespace varkolin {

namespace {

// Used both when the loader gives no reason and when the dispatch below meets a type it has no
// driver for.
constexpr std::string_view kUnknownType = "Error: Blank or unknown problem type was entered. ";

// Writes one numbered row; `badge` adds the red "Error" label, and `trusted` leaves the message as
// markup instead of escaping it.
void AppendRow(std::string& page, int number, const MessageItem& item, bool badge, bool trusted) {
  page += "<tr><td style=\"vertical-align: top;\">";
  page += std::to_string(number);
  page += ".&nbsp;</td><td>";
  if (badge) {
    page +=
        "<span style=\"background-color: #F44336; color: white; padding: 2px 6px; margin:2px 4px "
        "2px 0px; "
        "border-radius: 4px;\">Error</span>";
  }
  // Escaping comes before the newline conversion, so the line breaks it inserts stay markup
  // instead of being escaped into visible text.
  const std::string text = trusted ? item.Message : Api::HtmlEscape(item.Message);
  // An empty optional from the converter leaves the cell without text rather than failing the
  // page.
  page += HelperFastLinesParser::NewLineToHtmlBR(text).value_or(std::string());
  if (item.LineNumber > 0) page += " (Line: " + std::to_string(item.LineNumber) + ")";
  page += "</td></tr>\n";
}

}  // namespace

Api::SolveAnswer Api::Solve(std::string_view programText, const std::atomic<bool>* cancel) {
  // A failure before any driver runs is reported under leq.
  JobProgramType type = JobProgramType::leq;
  // The expression lexer, which is handed no solve's state, stops with it.
  const CancellationState::ThreadScope stopsWithTheSolve(cancel);
  try {
    ProgramMetaData program;
    const ProgramMetaData::LoadResult loaded = program.LoadProgram(programText);
    // Invalid until a driver sets it from its own engine's check.
    program.IsValid = false;

    if (!loaded.ok || program.Type == ProgramType::Unknown) {
      // A message that is empty or only whitespace, such as "  ", trims to empty and is replaced
      // by kUnknownType.
      const std::string reason =
          Utf8Text::Trim(loaded.message).empty() ? std::string(kUnknownType) : loaded.message;
      return {TessamarGeneral::SolveResult::Failure, type, RespondWithErrorMessage(reason)};
    }

    const ProgramType kind = program.Type;
    SolveAnswer answer;
    switch (kind) {
      case ProgramType::LEQ:
        answer = SolveLeq(program, type, cancel);
        break;
      case ProgramType::DEQ:
        answer = SolveDeq(program, type, cancel);
        break;
      case ProgramType::NLE:
        answer = SolveNle(program, type, cancel);
        break;
      case ProgramType::RGT:
        answer = SolveRgt(program, type, cancel);
        break;
      case ProgramType::NLP:
        answer = SolveNlp(program, type, cancel);
        break;
      default:
        program.IsValid = false;
        program.Type = ProgramType::Unknown;
        program.SubType = ProgramSubType::unknown;
        return {TessamarGeneral::SolveResult::Failure, type, RespondWithErrorMessage(kUnknownType)};
    }
    return answer;
  } catch (const std::bad_alloc&) {
    return {TessamarGeneral::SolveResult::Failure, type,
            RespondWithErrorMessage(kOutOfMemoryMessage)};
  } catch (...) {
    return {TessamarGeneral::SolveResult::Failure, type,
            RespondWithErrorMessage(
                "Parse Error: " +
                ExceptionMessage(std::current_exception()).value_or("Unknown exception."))};
  }
}

// Stops at the first Error; an empty list or one with only other severities counts as succeeded.
Api::JobState Api::ReadMessages(const std::vector<MessageItem>& messages) {
  for (const MessageItem& item : messages) {
    if (item.Severity == MessageSeverity::Error) return JobState::failed_execution;
  }
  return JobState::succeeded_completetion;
}

// The caller's list grows by the title. Error rows come first in list order, so the title is the
// last of them, then all other rows, numbered on; for [Warning w, Error e] and title t the rows
// are 1 e, 2 t, 3 w.
std::string Api::GetFailedStateHtml(std::string_view title, std::vector<MessageItem>& messages,
                                    TitleForm titleForm) {
  messages.emplace_back(MessageSeverity::Error, std::string(title), -1);
  const std::size_t titleIndex = messages.size() - 1;
  // Trust covers only the title's row; every other message is always escaped.
  const bool trustedTitle = titleForm == TitleForm::TrustedMarkup;

  std::string page =
      "<div>\n<p style='font-size:140%; color:#F44336;'>&#9940; Execution Error</p>\n<table>\n";
  int number = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].Severity == MessageSeverity::Error) {
      AppendRow(page, ++number, messages[i], true, trustedTitle && i == titleIndex);
    }
  }
  for (const MessageItem& item : messages) {
    if (item.Severity != MessageSeverity::Error) AppendRow(page, ++number, item, false, false);
  }
  page += "</table>\n</div>\n";
  return page;
}

// Any value outside the named enumerators, such as one cast from an int code, falls through to the
// empty string.
std::string Api::JobProgramTypeFormmated(JobProgramType type) {
  switch (type) {
    case JobProgramType::leq:
      return "LREQ";
    case JobProgramType::nle0:
      return "NLE0";
    case JobProgramType::nle1:
      return "NLE1";
    case JobProgramType::nles:
      return "NLES";
    case JobProgramType::deq:
      return "DFEQ";
    case JobProgramType::reg_pol:
      return "RPOL";
    case JobProgramType::reg_lin:
      return "RLIN";
    case JobProgramType::reg_mlin:
      return "RMLN";
    case JobProgramType::reg_nlin:
      return "RNLN";
    case JobProgramType::reg_inte:
      return "INLN";
    case JobProgramType::opt_grg:
      return "NLPG";
    case JobProgramType::opt_al:
      return "NLPA";
    case JobProgramType::opt_nlp:
      return "NLPB";
  }
  return "";
}

std::string Api::RespondWithErrorMessage(std::string_view text) {
  return "Error: " + std::string(text);
}

std::string Api::HtmlEscape(std::string_view text) {
  std::string out;
  // The input size is only a lower bound, since each of the five special characters grows into an
  // entity.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace varkolin
