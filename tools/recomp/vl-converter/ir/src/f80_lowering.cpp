// x86_fp80 -> double lowering. After it, every former 80-bit value is a double; a
// memory location that held one keeps the double in its first 8 bytes, and a raw
// 80-bit pattern stored to memory also leaves its sign and exponent in bytes 8-9.
#include "vl/recomp/f80_lowering.hpp"

#include <fmt/format.h>
#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/PostOrderIterator.h>
#include <llvm/ADT/StringRef.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/raw_ostream.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace vl::recomp {
namespace {

using namespace llvm;

// Turns x86_fp80 arithmetic, memory accesses and calls into double ones, function by function over
// a module, and collects texts about what it can't convert. For each function with a body, the raw
// i80 loads and stores are rewritten first, then an F80Lowering object maps each x86_fp80 value to
// a double and swaps the instructions over. Two small IR functions, built on first need and shared
// by both steps, convert between a double and the 80-bit pattern. Once all bodies are done,
// x86_fp80 declarations that nothing uses are removed. An entry in the error list means that the
// module may be only partly converted.
constexpr const char* kDoubleFromBits = "vl_double_from_f80_bits";
constexpr const char* kBitsFromDouble = "vl_f80_bits_from_double";

// Past this many texts the per-instruction messages are dropped, so that a module
// full of unsupported code still gives a readable report.
constexpr size_t kMaxInstructionErrors = 50;

// Offset of the x87 control word in the guest state; bits 8-9 are precision control.
constexpr uint64_t kControlWordOffset = 2768;

// Each name must end in the long double suffix "l", because rewrite_call gets the double function
// by dropping the last character: "atan2l" becomes "atan2".
constexpr std::array<const char*, 23> kLongDoubleLibm = {
    "sinl",  "cosl",   "tanl",   "atanl",  "atan2l",     "exp2l", "log2l", "fmodl",
    "remainderl", "sqrtl", "powl", "floorl", "ceill", "truncl", "roundl", "rintl",
    "nearbyintl", "fabsl", "expl", "logl", "log10l", "ldexpl", "scalbnl"};

// An intrinsic belongs here only if the floating type is its single overloaded type, since
// rewrite_call declares the replacement with the type list {f64_}.
constexpr std::array<Intrinsic::ID, 25> kDoubleIntrinsics = {
    Intrinsic::ceil,     Intrinsic::copysign, Intrinsic::cos,     Intrinsic::exp,
    Intrinsic::exp2,     Intrinsic::fabs,     Intrinsic::floor,   Intrinsic::fma,
    Intrinsic::fmuladd,  Intrinsic::is_fpclass, Intrinsic::log,   Intrinsic::log10,
    Intrinsic::log2,     Intrinsic::maximum,  Intrinsic::maxnum,  Intrinsic::minimum,
    Intrinsic::minnum,   Intrinsic::nearbyint, Intrinsic::pow,    Intrinsic::rint,
    Intrinsic::round,    Intrinsic::roundeven, Intrinsic::sin,    Intrinsic::sqrt,
    Intrinsic::trunc};

// A two-argument call to one of these names becomes the bare double operation. It skips the
// apply_precision step that an ordinary x86_fp80 add, subtract, multiply or divide gets.
struct ExactMarker {
  const char* name;
  Instruction::BinaryOps op;
};
constexpr std::array<ExactMarker, 4> kExactMarkers = {{{"vl_x87_exact_fadd", Instruction::FAdd},
                                                       {"vl_x87_exact_fsub", Instruction::FSub},
                                                       {"vl_x87_exact_fmul", Instruction::FMul},
                                                       {"vl_x87_exact_fdiv", Instruction::FDiv}}};

bool is_f80(Type* type) { return type->isX86_FP80Ty(); }

bool mentions_f80(const FunctionType* type) {
  return is_f80(type->getReturnType()) ||
         std::any_of(type->param_begin(), type->param_end(), [](Type* t) { return is_f80(t); });
}

Function* create_helper(Module& module, const char* name, Type* result, Type* param) {
  auto* helper = Function::Create(FunctionType::get(result, {param}, false),
                                  GlobalValue::InternalLinkage, name, module);
  // The helpers are called at each conversion, so they are marked for inlining; internal linkage
  // keeps them from clashing with the same helpers in another module.
  helper->addFnAttr(Attribute::AlwaysInline);
  helper->addFnAttr(Attribute::NoUnwind);
  return helper;
}

// double (i80): the 80-bit pattern rounded to the nearest double. NaN payloads are
// not kept; the integer bit of an infinity is ignored; denormal, unnormal and
// pseudo-denormal patterns count by their numeric mantissa.
Function* double_from_f80_bits(Module& module) {
  // The name serves as the cache: the first call builds the body and later calls for the same
  // module get that function back.
  if (Function* existing = module.getFunction(kDoubleFromBits)) return existing;
  LLVMContext& context = module.getContext();
  Type* i16 = Type::getInt16Ty(context);
  Type* i32 = Type::getInt32Ty(context);
  Type* i64 = Type::getInt64Ty(context);
  Type* i80 = Type::getIntNTy(context, 80);
  Type* i128 = Type::getInt128Ty(context);
  Type* f64 = Type::getDoubleTy(context);
  Function* helper = create_helper(module, kDoubleFromBits, f64, i80);
  IRBuilder<> b(BasicBlock::Create(context, "", helper));
  Value* x = helper->getArg(0);

  // The pattern holds the 64-bit mantissa, with its explicit integer bit, in bits 0-63, the
  // exponent in bits 64-78 and the sign in bit 79. As an i16, the top part is therefore negative
  // exactly when the sign is set.
  Value* m = b.CreateTrunc(x, i64, "m");
  Value* se = b.CreateTrunc(b.CreateLShr(x, 64), i16, "se");
  Value* negative = b.CreateICmpSLT(se, ConstantInt::get(i16, 0), "negative");
  Value* e = b.CreateZExt(b.CreateAnd(se, 0x7FFF), i32, "e");

  // Normalise the mantissa so that its top bit is bit 63 (a zero mantissa stays 0).
  Value* zeros = b.CreateTrunc(
      b.CreateBinaryIntrinsic(Intrinsic::umin,
                              b.CreateBinaryIntrinsic(Intrinsic::ctlz, m, b.getFalse()),
                              ConstantInt::get(i64, 63)),
      i32);
  // The count is capped at 63 because a zero mantissa has 64 leading zeros, and shifting an i64 by
  // 64 gives poison. The scale loses the same count, so the value is unchanged. For 1.0, e is
  // 16383 and m is 2^63, so zeros is 0, scale is -63 and mn * 2^scale is 1.
  Value* mn = b.CreateShl(m, b.CreateZExt(zeros, i64), "mn");
  // value = mn * 2^scale
  Value* scale = b.CreateSub(b.CreateSub(e, ConstantInt::get(i32, 16446)), zeros, "scale");

  // Results of normal magnitude (or overflowing to infinity): one rounding, in the
  // conversion of the 64-bit mantissa; the scaling is exact.
  Value* normal = b.CreateIntrinsic(Intrinsic::ldexp, {f64, i32},
                                    {b.CreateUIToFP(mn, f64), scale}, {}, "normal");

  // Results below double's normal range: round mn * 2^scale once, to a multiple of
  // 2^-1074, in integer arithmetic (scaling a rounded 53-bit value would round twice).
  Value* subnormal_range = b.CreateICmpSLT(scale, ConstantInt::get(i32, -1085));
  Value* shift = b.CreateSub(ConstantInt::get(i32, -1074), scale);
  // Both paths are computed and a select picks one, so the shift must be valid even where this
  // path isn't chosen: at least 1 for the half below. At 66 the rounding point 2^65 is already
  // above any mn, so every larger shift would give zero too, and the cap keeps the i128 shifts
  // below 128.
  shift = b.CreateBinaryIntrinsic(Intrinsic::smax, shift, ConstantInt::get(i32, 1));
  shift = b.CreateBinaryIntrinsic(Intrinsic::smin, shift, ConstantInt::get(i32, 66));
  Value* wide = b.CreateZExt(mn, i128);
  Value* wide_shift = b.CreateZExt(shift, i128);
  Value* kept = b.CreateLShr(wide, wide_shift);
  Value* one = ConstantInt::get(i128, 1);
  Value* rest = b.CreateAnd(wide, b.CreateSub(b.CreateShl(one, wide_shift), one));
  Value* half = b.CreateShl(one, b.CreateSub(wide_shift, one));
  // Ties go to the even result: above half rounds up, exactly half rounds up only when the kept
  // part is odd. With mn = 2^63 and a shift of 64, kept is 0 and rest equals half, so the result
  // is 0; one more in mn would give 1, which is 2^-1074.
  Value* round_up = b.CreateOr(
      b.CreateICmpUGT(rest, half),
      b.CreateAnd(b.CreateICmpEQ(rest, half), b.CreateTrunc(kept, b.getInt1Ty())));
  // A carry out of the subnormal range needs no special case: 2^52 * 2^-1074 is 2^-1022, the
  // smallest normal double.
  kept = b.CreateAdd(kept, b.CreateZExt(round_up, i128));
  Value* subnormal =
      b.CreateIntrinsic(Intrinsic::ldexp, {f64, i32},
                        {b.CreateUIToFP(b.CreateTrunc(kept, i64), f64), ConstantInt::get(i32, -1074)},
                        {}, "subnormal");
  Value* finite = b.CreateSelect(subnormal_range, subnormal, normal, "finite");

  Value* is_zero = b.CreateAnd(b.CreateICmpEQ(e, ConstantInt::get(i32, 0)),
                               b.CreateICmpEQ(m, ConstantInt::get(i64, 0)));
  Value* is_special = b.CreateICmpEQ(e, ConstantInt::get(i32, 0x7FFF));
  // Shifting left by one drops the integer bit, so only the fraction decides between infinity and
  // NaN.
  Value* is_infinity = b.CreateICmpEQ(b.CreateShl(m, 1), ConstantInt::get(i64, 0));
  Value* special = b.CreateSelect(is_infinity, ConstantFP::getInfinity(f64),
                                  ConstantFP::getQNaN(f64));
  Value* magnitude =
      b.CreateSelect(is_zero, ConstantFP::get(f64, 0.0), b.CreateSelect(is_special, special, finite));
  // The sign is applied last, to the finished magnitude, so negative zero and negative infinity
  // come out right. Rounding to nearest is symmetric, so it may be done before the sign is known.
  b.CreateRet(b.CreateSelect(negative, b.CreateFNeg(magnitude), magnitude));
  return helper;
}

// i80 (double): the exact 80-bit pattern of the double; a NaN becomes a quiet NaN
// keeping its payload, a subnormal double a normal extended value.
Function* f80_bits_from_double(Module& module) {
  if (Function* existing = module.getFunction(kBitsFromDouble)) return existing;
  LLVMContext& context = module.getContext();
  Type* i64 = Type::getInt64Ty(context);
  Type* i80 = Type::getIntNTy(context, 80);
  Type* f64 = Type::getDoubleTy(context);
  Function* helper = create_helper(module, kBitsFromDouble, i80, f64);
  IRBuilder<> b(BasicBlock::Create(context, "", helper));
  auto c64 = [&](uint64_t v) { return ConstantInt::get(i64, v); };

  Value* bits = b.CreateBitCast(helper->getArg(0), i64, "b");
  Value* s = b.CreateLShr(bits, 63, "s");
  Value* e = b.CreateAnd(b.CreateLShr(bits, 52), 0x7FF, "e");
  Value* f = b.CreateAnd(bits, 0xFFFFFFFFFFFFFull, "f");
  Value* f_zero = b.CreateICmpEQ(f, c64(0));
  // Moves the top fraction bit from bit 51 to bit 62, just below the explicit integer bit that the
  // extended format keeps in bit 63.
  Value* shifted = b.CreateShl(f, 11);

  // Normal.
  Value* mantissa = b.CreateOr(shifted, c64(0x8000000000000000ull));
  // 15360 is the difference of the exponent biases, 16383 - 1023. For 1.0 the field goes from 1023
  // to 16383.
  Value* exponent = b.CreateAdd(e, c64(15360));
  // Infinity and NaN.
  Value* is_special = b.CreateICmpEQ(e, c64(0x7FF));
  // The constant for NaN sets bit 62 as well as the integer bit, which makes a signalling NaN
  // quiet.
  Value* special_mantissa = b.CreateSelect(f_zero, c64(0x8000000000000000ull),
                                           b.CreateOr(shifted, c64(0xC000000000000000ull)));
  mantissa = b.CreateSelect(is_special, special_mantissa, mantissa);
  exponent = b.CreateSelect(is_special, c64(0x7FFF), exponent);
  // Zero and subnormal.
  Value* is_small = b.CreateICmpEQ(e, c64(0));
  Value* zeros = b.CreateBinaryIntrinsic(
      Intrinsic::umin, b.CreateBinaryIntrinsic(Intrinsic::ctlz, f, b.getFalse()), c64(63));
  Value* small_mantissa = b.CreateSelect(f_zero, c64(0), b.CreateShl(f, zeros));
  // The exponent drops by one for each place the fraction is shifted up. The smallest subnormal
  // has f = 1 and zeros = 63, giving 15372 - 63 = 15309, and 15309 - 16383 = -1074 as it should
  // be. Zero has no leading bit to move and keeps a zero mantissa and exponent.
  Value* small_exponent = b.CreateSelect(f_zero, c64(0), b.CreateSub(c64(15372), zeros));
  mantissa = b.CreateSelect(is_small, small_mantissa, mantissa);
  exponent = b.CreateSelect(is_small, small_exponent, exponent);

  Value* top = b.CreateOr(b.CreateShl(s, 15), exponent);
  Value* result = b.CreateOr(b.CreateShl(b.CreateZExt(top, i80), 64), b.CreateZExt(mantissa, i80));
  b.CreateRet(result);
  return helper;
}

// Converts one function; an object is made for a single run(). New instructions are put beside the
// old ones, which stay in place until the end so that their operands can still be read.
class F80Lowering {
 public:
  F80Lowering(Function& function, std::vector<std::string>& errors)
      : function_(function),
        module_(*function.getParent()),
        context_(function.getContext()),
        errors_(errors),
        f80_(Type::getX86_FP80Ty(context_)),
        f64_(Type::getDoubleTy(context_)) {}

  void run();

 private:
  Value* get(Value* value);
  Value* apply_precision(IRBuilder<>& b, Value* v);
  // Builds the replacement of `inst`; nullptr when it cannot be rewritten.
  Value* rewrite(Instruction& inst, IRBuilder<>& b);
  Value* rewrite_call(CallInst& call, IRBuilder<>& b);
  Value* fptosi(Value* x, Type* target, IRBuilder<>& b);
  void report(std::string text) {
    // The limit counts all entries of the list shared by the whole module. The signature and
    // declaration messages of lower_x86_fp80 are pushed directly and are not limited.
    if (errors_.size() < kMaxInstructionErrors) errors_.push_back(std::move(text));
  }

  Function& function_;
  Module& module_;
  LLVMContext& context_;
  std::vector<std::string>& errors_;
  Type* f80_;
  Type* f64_;
  // From an old x86_fp80 instruction to its double. Constants are not entered; get() converts them
  // each time.
  DenseMap<Value*, Value*> mapped_;
  std::vector<PHINode*> phis_;
  // Replaced instructions in the order they were handled, erased together at the end of run().
  std::vector<Instruction*> dead_;
};

// Gives the double that stands for an operand; a value of another type comes back as it is, so
// callers can pass any operand. The caller must have handled the defining instruction before.
Value* F80Lowering::get(Value* value) {
  if (value->getType() != f80_) return value;
  if (auto it = mapped_.find(value); it != mapped_.end()) return it->second;
  // Poison has to be tested before undef, because PoisonValue is a subclass of UndefValue.
  if (isa<PoisonValue>(value)) return PoisonValue::get(f64_);
  if (isa<UndefValue>(value)) return UndefValue::get(f64_);
  if (auto* constant = dyn_cast<ConstantFP>(value)) {
    APFloat v = constant->getValueAPF();
    bool lost = false;
    v.convert(APFloat::IEEEdouble(), APFloat::rmNearestTiesToEven, &lost);
    return ConstantFP::get(context_, v);
  }
  // Reached, for example, when the defining instruction couldn't be rewritten. Poison lets the
  // walk go on and report further problems.
  report(fmt::format("unmapped x86_fp80 value in {}", function_.getName().str()));
  return PoisonValue::get(f64_);
}

// Follows the precision control of the x87 for a result: a field of 0 means single precision, so
// the value goes through float and back. Other settings leave the double alone. For instance
// 0x007F & 0x300 is 0 and rounds, while 0x037F & 0x300 is 0x300 and doesn't. The control word is
// read at each operation, so a change between two operations takes effect. The first argument is
// taken to be the guest state; without a pointer there, nothing is rounded.
Value* F80Lowering::apply_precision(IRBuilder<>& b, Value* v) {
  if (function_.arg_empty() || !function_.getArg(0)->getType()->isPointerTy()) return v;
  Value* address = b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), function_.getArg(0), kControlWordOffset);
  Value* control = b.CreateAlignedLoad(b.getInt16Ty(), address, Align(2), "fpu.cw");
  Value* single = b.CreateICmpEQ(b.CreateAnd(control, 0x300), b.getInt16(0));
  Value* rounded = b.CreateFPExt(b.CreateFPTrunc(v, b.getFloatTy()), f64_);
  return b.CreateSelect(single, rounded, v);
}

// Converts with the x86 result for values that don't fit. For i16 the range tested is -32768 <= x
// < 32768. A value such as -32768.5 fails the test though it truncates to -32768, but the
// indefinite value is that same number.
Value* F80Lowering::fptosi(Value* x, Type* target, IRBuilder<>& b) {
  unsigned bits = target->getIntegerBitWidth();
  Value* limit = ConstantFP::get(f64_, std::ldexp(1.0, static_cast<int>(bits) - 1));
  // Both comparisons are ordered, so NaN fails them and takes the indefinite value.
  Value* low = b.CreateFCmpOGE(x, ConstantFP::get(f64_, -std::ldexp(1.0, static_cast<int>(bits) - 1)));
  Value* in_range = b.CreateAnd(low, b.CreateFCmpOLT(x, limit));
  // Out of range and NaN give the x86 integer-indefinite value.
  Value* indefinite = ConstantInt::get(target, APInt::getSignedMinValue(bits));
  // FPToSI gives poison out of range, but a select passes on only the operand it chooses, so no
  // branch is needed.
  return b.CreateSelect(in_range, b.CreateFPToSI(x, target), indefinite);
}

Value* F80Lowering::rewrite_call(CallInst& call, IRBuilder<>& b) {
  Function* callee = call.getCalledFunction();
  if (!callee) {
    report(fmt::format("indirect call with x86_fp80 in {}", function_.getName().str()));
    return nullptr;
  }
  std::vector<Value*> args;
  for (Value* arg : call.args()) args.push_back(get(arg));
  StringRef name = callee->getName();

  for (const ExactMarker& marker : kExactMarkers) {
    if (name == marker.name && args.size() == 2) return b.CreateBinOp(marker.op, args[0], args[1]);
  }
  for (const char* libm : kLongDoubleLibm) {
    if (name != libm) continue;
    // Parameters that aren't x86_fp80 keep their type, such as the int exponent of ldexpl.
    auto lower = [&](Type* t) { return is_f80(t) ? f64_ : t; };
    std::vector<Type*> params;
    for (Type* t : callee->getFunctionType()->params()) params.push_back(lower(t));
    FunctionType* type = FunctionType::get(lower(callee->getReturnType()), params, false);
    FunctionCallee replacement = module_.getOrInsertFunction(name.drop_back(), type);
    Value* result = b.CreateCall(replacement, args);
    // On the x87, precision control affects square root as it does the four basic operations, but
    // not the other functions here. The intrinsic form below follows the same rule.
    return name == "sqrtl" ? apply_precision(b, result) : result;
  }
  if (callee->isIntrinsic()) {
    Intrinsic::ID id = callee->getIntrinsicID();
    if (std::find(kDoubleIntrinsics.begin(), kDoubleIntrinsics.end(), id) == kDoubleIntrinsics.end()) {
      report(fmt::format("unsupported x86_fp80 intrinsic {} in {}", name.str(), function_.getName().str()));
      return nullptr;
    }
    Function* intrinsic = Intrinsic::getOrInsertDeclaration(&module_, id, {f64_});
    Value* result = b.CreateCall(intrinsic, args);
    return id == Intrinsic::sqrt ? apply_precision(b, result) : result;
  }
  report(fmt::format("unsupported call {} with x86_fp80 in {}", name.str(), function_.getName().str()));
  return nullptr;
}

Value* F80Lowering::rewrite(Instruction& inst, IRBuilder<>& b) {
  if (auto* unary = dyn_cast<UnaryOperator>(&inst); unary && unary->getOpcode() == Instruction::FNeg) {
    return b.CreateFNegFMF(get(unary->getOperand(0)), unary);
  }
  if (auto* binary = dyn_cast<BinaryOperator>(&inst)) {
    Instruction::BinaryOps op = binary->getOpcode();
    Value* result = b.CreateBinOp(op, get(binary->getOperand(0)), get(binary->getOperand(1)));
    // The builder folds constant operands, and then the result is a constant that has no flags to
    // carry.
    if (auto* new_inst = dyn_cast<Instruction>(result)) new_inst->copyFastMathFlags(binary);
    // The remainder operation is left out, since precision control doesn't affect it.
    bool rounded = op == Instruction::FAdd || op == Instruction::FSub || op == Instruction::FMul ||
                   op == Instruction::FDiv;
    return rounded ? apply_precision(b, result) : result;
  }
  if (auto* load = dyn_cast<LoadInst>(&inst)) {
    // Reads only the 8 bytes of the double. Alignment 1 makes no assumption about the address,
    // whatever the old access claimed.
    return b.CreateAlignedLoad(f64_, load->getPointerOperand(), Align(1), load->isVolatile());
  }
  if (auto* store = dyn_cast<StoreInst>(&inst)) {
    // Writes 8 bytes and leaves bytes 8-9 as they were; only the i80 stores in lower_i80_memory
    // fill those.
    return b.CreateAlignedStore(get(store->getValueOperand()), store->getPointerOperand(), Align(1),
                                store->isVolatile());
  }
  if (auto* cast = dyn_cast<CastInst>(&inst)) {
    Value* source = cast->getOperand(0);
    Type* target = cast->getDestTy();
    switch (cast->getOpcode()) {
      case Instruction::FPToUI:
        return b.CreateFPToUI(get(source), target);
      case Instruction::FPToSI:
        if (target->isIntegerTy()) return fptosi(get(source), target, b);
        break;
      case Instruction::UIToFP:
        return b.CreateUIToFP(source, f64_);
      case Instruction::SIToFP:
        return b.CreateSIToFP(source, f64_);
      case Instruction::FPTrunc:
        // The source here is wider than x86_fp80, so it isn't in the map and is narrowed straight
        // to double.
        if (is_f80(target)) return b.CreateFPTrunc(source, f64_);
        // Narrowing to double is already done once the operand is a double, so the operand itself
        // is the replacement. Widening from double below works the same way.
        return target == f64_ ? get(source) : b.CreateFPTrunc(get(source), target);
      case Instruction::FPExt:
        return source->getType() == f64_ ? source : b.CreateFPExt(source, f64_);
      case Instruction::BitCast:
        if (is_f80(source->getType()) && target->isIntegerTy(80)) {
          return b.CreateCall(f80_bits_from_double(module_), {get(source)});
        }
        if (source->getType()->isIntegerTy(80) && is_f80(target)) {
          return b.CreateCall(double_from_f80_bits(module_), {source});
        }
        break;
      default:
        break;
    }
  }
  if (auto* select = dyn_cast<SelectInst>(&inst)) {
    return b.CreateSelect(select->getCondition(), get(select->getTrueValue()), get(select->getFalseValue()));
  }
  if (auto* compare = dyn_cast<FCmpInst>(&inst)) {
    return b.CreateFCmp(compare->getPredicate(), get(compare->getOperand(0)), get(compare->getOperand(1)));
  }
  if (auto* call = dyn_cast<CallInst>(&inst)) return rewrite_call(*call, b);

  std::string text;
  raw_string_ostream out(text);
  inst.print(out);
  // Whatever no case above returned for ends here, including the casts that broke out of the
  // switch.
  report(fmt::format("unsupported x86_fp80 instruction in {}: {}", function_.getName().str(),
                     StringRef(text).ltrim().str()));
  return nullptr;
}

void F80Lowering::run() {
  std::vector<Instruction*> collected;
  // In reverse post-order a definition is visited before its uses, phis aside, so get() finds each
  // operand already mapped. The instructions are collected first because rewriting adds to the
  // blocks.
  ReversePostOrderTraversal<Function*> order(&function_);
  for (BasicBlock* block : order) {
    for (Instruction& inst : *block) {
      bool touches = is_f80(inst.getType()) ||
                     std::any_of(inst.op_begin(), inst.op_end(), [](const Use& u) { return is_f80(u->getType()); });
      if (touches) collected.push_back(&inst);
    }
  }

  for (Instruction* inst : collected) {
    auto* phi = dyn_cast<PHINode>(inst);
    if (!phi || !is_f80(phi->getType())) continue;
    // The double phis are made empty before anything else is rewritten, so that a loop body can
    // use the phi before the value coming round the loop has been lowered. The incoming values
    // follow once everything is mapped.
    PHINode* lowered = PHINode::Create(f64_, phi->getNumIncomingValues(), "", phi->getIterator());
    lowered->takeName(phi);
    mapped_[phi] = lowered;
    phis_.push_back(phi);
  }

  for (Instruction* inst : collected) {
    if (auto* phi = dyn_cast<PHINode>(inst); phi && is_f80(phi->getType())) continue;
    IRBuilder<> b(inst);
    Value* replacement = rewrite(*inst, b);
    if (!replacement) continue;  // reported; the instruction stays
    if (is_f80(inst->getType())) {
      mapped_[inst] = replacement;
    } else if (!inst->getType()->isVoidTy()) {
      // Results of other types, such as the i1 of a comparison, keep their type, so their users
      // are simply pointed at the new value. An instruction rewritten later then already reads it
      // as its operand.
      inst->replaceAllUsesWith(replacement);
    }
    // Constants can't take a name. A replacement may also be a value that was there before, as
    // when a widening from double disappears; an argument or a value with a name keeps what it
    // has.
    if (!inst->getType()->isVoidTy() && !isa<Constant>(replacement) && !replacement->hasName() &&
        !isa<Argument>(replacement)) {
      replacement->takeName(inst);
    }
    dead_.push_back(inst);
  }

  for (PHINode* phi : phis_) {
    auto* lowered = cast<PHINode>(mapped_[phi]);
    for (unsigned i = 0; i < phi->getNumIncomingValues(); ++i) {
      lowered->addIncoming(get(phi->getIncomingValue(i)), phi->getIncomingBlock(i));
    }
    dead_.push_back(phi);
  }

  for (auto it = dead_.rbegin(); it != dead_.rend(); ++it) {
    // Old instructions still use one another, and phis can do so in a cycle, so no order of
    // erasing would suit all. Cutting every remaining use first makes the order irrelevant. An
    // instruction that couldn't be rewritten is left reading poison.
    if (!(*it)->use_empty()) (*it)->replaceAllUsesWith(PoisonValue::get((*it)->getType()));
  }
  for (Instruction* inst : dead_) inst->eraseFromParent();
}

}  // namespace

// Puts raw 80-bit patterns into the same memory form as x86_fp80 values, so either kind of load
// can read what the other kind of store wrote. Passing through memory rounds the mantissa to
// double precision.
void lower_i80_memory(Function& function, Module& module) {
  std::vector<Instruction*> accesses;
  for (Instruction& inst : instructions(function)) {
    if (auto* store = dyn_cast<StoreInst>(&inst); store && store->getValueOperand()->getType()->isIntegerTy(80)) {
      accesses.push_back(store);
    } else if (auto* load = dyn_cast<LoadInst>(&inst); load && load->getType()->isIntegerTy(80)) {
      accesses.push_back(load);
    }
  }
  for (Instruction* inst : accesses) {
    IRBuilder<> b(inst);
    if (auto* store = dyn_cast<StoreInst>(inst)) {
      Value* bits = store->getValueOperand();
      Value* address = store->getPointerOperand();
      b.CreateAlignedStore(b.CreateCall(double_from_f80_bits(module), {bits}), address, Align(1));
      Value* top = b.CreateTrunc(b.CreateLShr(bits, 64), b.getInt16Ty());
      // The sign and exponent come from the original pattern and not from the rounded double. For
      // 1.0, bytes 0-7 hold the double 1.0 and bytes 8-9 hold 0x3FFF.
      b.CreateAlignedStore(top, b.CreateConstInBoundsGEP1_64(b.getInt8Ty(), address, 8), Align(1));
    } else {
      auto* load = cast<LoadInst>(inst);
      Value* value = b.CreateAlignedLoad(b.getDoubleTy(), load->getPointerOperand(), Align(1));
      // The pattern is rebuilt from the double alone; bytes 8-9 are not read.
      Value* bits = b.CreateCall(f80_bits_from_double(module), {value});
      bits->takeName(load);
      load->replaceAllUsesWith(bits);
    }
    inst->eraseFromParent();
  }
}

void lower_x86_fp80(Module& module, std::vector<std::string>& errors) {
  std::vector<Function*> functions;
  // A fixed list is taken because the lowering adds helpers and double declarations to the module
  // while it runs.
  for (Function& function : module) functions.push_back(&function);

  for (Function* function : functions) {
    if (function->isDeclaration()) continue;
    StringRef name = function->getName();
    if (!name.starts_with(kBitsFromDouble) && !name.starts_with(kDoubleFromBits)) {
      lower_i80_memory(*function, module);
    }
    if (mentions_f80(function->getFunctionType())) {
      // Changing a signature would mean changing the callers too, so such a function is reported
      // and its x86_fp80 code stays; its i80 memory accesses have been rewritten by then.
      errors.push_back(fmt::format("function {} has x86_fp80 in its signature", name.str()));
      continue;
    }
    F80Lowering(*function, errors).run();
  }

  // Runs after all bodies, when rewritten calls no longer use the old declarations. A remaining
  // use, such as an unsupported call, keeps its declaration and is reported. Erasing waits until
  // the loop is over, so that the function list doesn't change under the iterator.
  std::vector<Function*> unused;
  for (Function& function : module) {
    if (!function.isDeclaration() || !mentions_f80(function.getFunctionType())) continue;
    if (function.use_empty()) {
      unused.push_back(&function);
    } else {
      errors.push_back(
          fmt::format("declaration {} with x86_fp80 is still used", function.getName().str()));
    }
  }
  for (Function* function : unused) function->eraseFromParent();
}

}  // namespace vl::recomp
