#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "language/report/OutOfMemoryMessage.h"

namespace varkolin {

// The dense matrices of one solve (a linear system's matrix, a nonlinear
// system's Jacobian) grow with the square of the number of unknowns, so a
// program of a few hundred kilobytes can ask for more memory than the machine
// has. Engines check their matrix against this budget before allocating it
// and refuse the program at once instead.
inline constexpr std::size_t kDenseMatrixBudgetBytes = std::size_t{1} << 30;

// What the solves running at once may hold together: two solves at the
// limit of one, or any number of smaller ones. Without it a few concurrent
// large programs, each within its own budget, would together take more
// memory than the machine has.
inline constexpr std::size_t kProcessDenseMatrixBudgetBytes = 2 * kDenseMatrixBudgetBytes;

// A solve that holds no more than this, its program included, is held
// whatever the budget holds: refusing it would save little, while the small
// solves are answered however many bodies and answers wait. There is one
// per solver slot at most, so they go beyond the budget by a few MiB only.
inline constexpr std::size_t kAlwaysHeldSolveBytes = std::size_t{1} << 20;

// An exception's text for the user: kOutOfMemoryMessage for a failed
// allocation, the exception's own text otherwise.
std::string ExceptionText(const std::exception& error);

// nullopt when `copies` rows x cols matrices of doubles fit the budget;
// otherwise the failure message, naming the size, the copies and the limit.
// The budget is what the solve holds at its peak, so copies counts every
// matrix of that size it keeps at once (the matrix and its factors, work
// copies). what names the matrix for the reader, e.g. "linear system" or
// "Jacobian of the nonlinear system".
//
// On a thread inside a DenseMatrixBudget's life, the matrices are held
// against the process's budget as well, until that life ends: a solve whose
// matrices do not fit beside those of the solves running now is refused at
// once with the failure message. It does not wait for them: it would wait
// in a solver slot, and a few large programs would then hold every slot
// while the memory of two of them runs out the budget.
std::optional<std::string> DenseMatrixOverBudget(std::size_t rows, std::size_t cols,
                                                 std::string_view what, std::size_t copies);

// Memory the solve on this thread keeps beside its matrices for as long as
// it runs (its program's working copies, its report): added to its share,
// not folded into its largest request as the matrices of its attempts are,
// since it lives while they are built. nullopt once held (or outside any
// share); otherwise why not, after `need`.
std::optional<std::string> HoldBesideMatrices(std::size_t bytes, const std::string& need);

// One solve's share of the process's dense-matrix budget, for the solve run
// on this thread while the object lives; the share goes back when it ends.
// A solve outside any such share is held to its own budget only.
class DenseMatrixBudget {
 public:
  DenseMatrixBudget();
  ~DenseMatrixBudget();
  DenseMatrixBudget(const DenseMatrixBudget&) = delete;
  DenseMatrixBudget& operator=(const DenseMatrixBudget&) = delete;

  // The bytes the solves of the process hold now.
  static std::size_t ProcessHeldBytes();
  // `bytes` in whole MiB, rounded up, as the refusals write them.
  static std::string MibText(std::size_t bytes);

  // Memory that something else of the process holds beside the solves'
  // matrices, named for the reader of a refusal (the name follows "hold").
  // What its bytes are is the holder's business: the budget only counts them
  // against the same limit and names them when it refuses.
  class Holder {
   public:
    explicit Holder(std::string name);
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // Takes `bytes`; nullopt once held, otherwise why not: `need` (what
    // the bytes are for, in the holder's words) and what holds the budget
    // now. `always` takes them even beyond the budget.
    std::optional<std::string> Hold(std::size_t bytes, std::string_view need, bool always);
    void Release(std::size_t bytes);

   private:
    friend class DenseMatrixBudget;
    std::string name_;
    std::size_t held_ = 0;  // under the process budget's lock
  };

  // Takes `bytes` for this solve from the process's budget; nullopt once
  // held, otherwise why not (`need` is the request's description, as in
  // the failure message).
  std::optional<std::string> Hold(std::size_t bytes, const std::string& need);

  // Takes over `bytes` that `holder` holds for this solve (its program,
  // held while it was read): they stay counted, now as the solve's own.
  // A solve holds its largest request, so its program takes no room from
  // its matrices, and it is never refused for what it held already.
  void TakeOver(Holder& holder, std::size_t bytes);

  // See HoldBesideMatrices.
  std::optional<std::string> HoldBeside(std::size_t bytes, const std::string& need);

 private:
  static std::string HeldText(std::size_t solves);

  std::size_t held_ = 0;
  std::size_t beside_ = 0;
  DenseMatrixBudget* outer_;
};

}  // namespace varkolin
