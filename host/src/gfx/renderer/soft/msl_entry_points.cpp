/*
 * Generates, for each vertex or fragment function, a namespace of C++ text and an exported record
 * that points into it. A Writer walks the parameters first, because turning them into argument
 * expressions also collects the resource rows and built-in bits that the record needs; then it
 * handles the stage_in, the output and the final text. The same argument expressions serve several
 * bodies, so these bodies must declare the same local names (vl_in, vl_f, vl_b). Layouts stay as
 * sizeof and offsetof expressions, which the C++ compiler evaluates later. The first function that
 * fails ends the whole run with its error.
 */
#include "msl_entry_points.hpp"

#include "msl_wide_copies.hpp"
#include "vl/decimal.hpp"

#include <fmt/format.h>

#include <set>

namespace vl::gfx::soft::msl {
namespace {

// The leading :: starts lookup at the global scope, since this prefix is pasted into text inside
// vl_entries.
constexpr const char* kDetail = "::metal::vl_detail::";

// The line is that of the function's vertex or fragment keyword, even when the message is about a
// member of one of its structs.
Error located(const Function& f, std::string text) { return fail("program_source:{}: {}", f.line, text); }

// One row of a member table.
struct MemberRow {
  // The member's own name unless [[user(x)]] replaces it with x.
  std::string name;      // as matched between the stages
  // Goes into offsetof and decltype, so it has to stay the declared name even where the matching
  // name differs.
  std::string member;    // in the struct
  // The role and interpolation are the names of constants, pasted unquoted into the generated row.
  const char* role;
  const char* interpolation;
  // The n of [[attribute(n)]]; 0 for members passed between the stages.
  uint32_t index;
};

// Writes one row per member, with offset, scalar kind and component count left as expressions. A
// member uv of struct V starts its row as {"uv", uint32_t(__builtin_offsetof(V, uv)), and so on.
// Callers must not pass an empty list for a stage_in, as C++ has no zero-length arrays.
std::string member_table(const std::string& table, const std::string& type, const std::vector<MemberRow>& rows) {
  std::string out = fmt::format("const vl_msl_member {}[] = {{\n", table);
  for (const MemberRow& r : rows) {
    out += fmt::format("  {{\"{0}\", uint32_t(__builtin_offsetof({1}, {2})), {3}member_scalar<decltype({1}::{2})>, "
                       "{3}member_components<decltype({1}::{2})>, {4}, {5}, {6}}},\n",
                       r.name, type, r.member, kDetail, r.role, r.interpolation, r.index);
  }
  out += "};\n";
  // A component count of 0 marks a type the table cannot describe; the assertion then stops the
  // compile with a message that names the member and its struct.
  for (const MemberRow& r : rows)
    out += fmt::format("static_assert({0}member_components<decltype({1}::{2})> != 0, \"{2} of {1}: the members of a "
                       "stage_in or output struct are scalars or vectors\");\n",
                       kDetail, type, r.member);
  return out;
}

// The members of a struct that carries values between the stages (a vertex function's
// output, a fragment function's stage_in).
Result<std::vector<MemberRow>> stage_members(const Function& f, const StructType& s, bool* has_position) {
  // has_position is set but never cleared here, so the caller has to initialise it.
  std::vector<MemberRow> rows;
  for (const Member& m : s.members) {
    // A member without attributes is a perspective-correct varying matched by its own name.
    MemberRow row{m.name, m.name, "VL_MSL_ROLE_VARYING", "VL_MSL_PERSPECTIVE", 0};
    for (const Attribute& a : m.attributes) {
      if (a.name == "position") {
        row.role = "VL_MSL_ROLE_POSITION";
        *has_position = true;
      } else if (a.name == "user") {
        // With `float2 uv [[user(locn0)]]` the row is matched as locn0 while its offset is still
        // taken from uv.
        row.name = a.argument;
      } else if (a.name == "flat") {
        row.interpolation = "VL_MSL_FLAT";
      } else if (a.name == "center_no_perspective") {
        row.interpolation = "VL_MSL_NO_PERSPECTIVE";
      } else if (a.name != "center_perspective") {
        // center_perspective is already the default and changes nothing; an attribute outside this
        // chain is refused instead of being silently dropped.
        return located(f, fmt::format("member {} of {}: [[{}]] is not supported", m.name, s.name, a.name));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The vertex attributes of a vertex function's stage_in struct.
Result<std::vector<MemberRow>> attribute_members(const Function& f, const StructType& s) {
  std::vector<MemberRow> rows;
  // Indices taken so far, so that two members cannot claim the same attribute.
  std::set<uint64_t> used;
  for (const Member& m : s.members) {
    // A member with no attribute, with two, or with one of another name gets no index and fails
    // the test below.
    const std::optional<uint64_t> index =
        m.attributes.size() == 1 && m.attributes[0].name == "attribute" ? parse_decimal(m.attributes[0].argument)
                                                                          : std::nullopt;
    // The order matters: the index is dereferenced only once it is known to exist, and inserted
    // only once in range. attribute(30) passes, attribute(31) fails, and a second attribute(3)
    // fails because insert reports it as present.
    if (!index || *index >= 31 || !used.insert(*index).second)
      return located(f, fmt::format("member {} of {} needs an [[attribute(n)]] of its own, n below 31", m.name, s.name));
    rows.push_back({m.name, m.name, "VL_MSL_ROLE_ATTRIBUTE", "VL_MSL_PERSPECTIVE", uint32_t(*index)});
  }
  return rows;
}

// Makes the text for one function. It keeps references to the signatures and the function, which
// must outlive it, and run() adds to resources_ and resource_count_ without resetting them, so one
// Writer serves one run.
class Writer {
 public:
  Writer(const Signatures& s, const Function& f, bool wide) : signatures_(s), f_(f), wide_(wide) {}

  Result<std::string> run() {
    const bool vertex = f_.stage == Stage::vertex;
    // The arguments of a call, and of a call in a quad or wide entry point, where what is
    // bound is bound once, before the lanes run.
    std::string arguments, lane_arguments, wide_arguments, bound;
    const Parameter* stage_in = nullptr;
    std::string builtins;
    for (const Parameter& p : f_.parameters) {
      // Each parameter adds one argument to all three lists, so whether the first is empty decides
      // the comma for the others too.
      const char* comma = arguments.empty() ? "" : ", ";
      // Call this once per parameter: it also records the resource or built-in bit, and a second
      // call would record it twice.
      const std::string value = argument(p, builtins);
      arguments += comma + value;
      if (per_lane(p.binding)) {
        lane_arguments += comma + value;
        wide_arguments += comma + wide_argument(p.binding, value);
      } else {
        // Named by position in the parameter list, so the third parameter becomes vl_p2. The loop
        // has to run by reference for this pointer difference to hold.
        const std::string name = fmt::format("vl_p{}", &p - f_.parameters.data());
        // decltype(auto) keeps a reference where the binding expression yields one, so the lanes
        // work on the bound object and not on a copy.
        bound += fmt::format("  decltype(auto) {} = {};\n", name, value);
        lane_arguments += comma + name;
        wide_arguments += comma + name;
      }
      if (p.binding == Binding::stage_in) {
        // The generated bodies hold a single vl_in, which could not serve two parameters.
        if (stage_in != nullptr) return located(f_, fmt::format("{} has two stage_in parameters", f_.name));
        stage_in = &p;
      }
    }
    // The record's field needs an expression even when no built-in value is used.
    if (builtins.empty()) builtins = "0";

    // Each of these pairs fills two neighbouring fields of the record, a count or size and a
    // pointer, through one placeholder.
    std::string tables, input_size = "0", inputs = "0, nullptr", wide_inputs = "0, nullptr";
    std::string body, wide_input, wide_bound;
    if (stage_in != nullptr) {
      // The lookup compares the parameter's whole type text, so `V in` finds struct V but `const V
      // in` does not.
      const StructType* s = signatures_.find_struct(stage_in->type);
      if (s == nullptr)
        return located(f_, fmt::format("the stage_in of {} is not a struct defined in the source", f_.name));
      bool position = false;
      auto rows = vertex ? attribute_members(f_, *s) : stage_members(f_, *s, &position);
      if (!rows) return Error{rows.error()};
      // An empty struct gets no table, since its array would have no elements; its size is still
      // reported below.
      if (!rows->empty()) {
        tables += member_table("inputs", s->name, *rows);
        inputs = fmt::format("{}, vl_entries::{}::inputs", rows->size(), f_.name);
      }
      input_size = fmt::format("sizeof({})", s->name);
      if (wide_) {
        const std::string type = wide_name(f_.name, s->name);
        wide_inputs = fmt::format("sizeof({}), {}", type,
                                  rows->empty() ? "nullptr" : fmt::format("vl_entries::{}::wide_inputs", f_.name));
        // Each quad's stage_in is made where the function runs, from the primitive's planes
        // and flat members, which are taken once for all the quads.
        wide_bound = fmt::format("  const ::metal::vl_wide::stage_in_source<{}> vl_source(vl_q);\n", type);
        // auto makes a copy, so each pair of quads starts from the flat members and fills in its
        // own values without touching the shared source.
        wide_input = "  auto vl_in = vl_source.flat;\n";
        if (!rows->empty()) {
          tables += "const uint32_t wide_inputs[] = {\n";
          for (const MemberRow& r : *rows) {
            const bool position = std::string_view(r.role) == "VL_MSL_ROLE_POSITION";
            // A position counts as unread only when the reader could tell what the body reads.
            // Without that knowledge it is treated as read.
            const bool unread = position && f_.stage_in_reads && !f_.stage_in_reads->contains(r.member);
            // An unread position still gets an entry, which keeps this array in step with the rows
            // of the inputs table.
            tables += unread ? std::string("  VL_MSL_UNREAD_INPUT,\n")
                             : fmt::format("  uint32_t(__builtin_offsetof({}, {})),\n", type, r.member);
            // A position comes from the quads' coordinates and an unread one is left alone; the
            // other members go through interpolate_input, with their interpolation as its template
            // argument.
            if (position && !unread)
              wide_input += fmt::format("  vl_in.{} = ::metal::vl_wide::fragment_position(vl_p);\n", r.member);
            else if (!position)
              wide_input += fmt::format(
                  "  ::metal::vl_wide::interpolate_input<{0}>(vl_in.{1}, vl_source.planes + __builtin_offsetof({2}, "
                  "{1}) / VL_MSL_WIDE_COMPONENT_BYTES, vl_p);\n",
                  r.interpolation, r.member, type);
          }
          tables += "};\n";
        }
      }
      if (vertex) {
        // Indexed by attribute number, not by place in the struct: a member with attribute(5)
        // reads vl_a[5] even when it is declared first.
        body += fmt::format("  {} vl_in{{}};\n", s->name);
        for (const MemberRow& r : *rows)
          body += fmt::format("  vl_in.{0} = {1}attribute<decltype(vl_in.{0})>(vl_a[{2}]);\n", r.member, kDetail,
                              r.index);
      } else {
        // The stage_in arrives as untyped bytes laid out like the struct, so it is copied and not
        // cast.
        body += fmt::format("  {} vl_in;\n  __builtin_memcpy(&vl_in, vl_stage_in, sizeof vl_in);\n", s->name);
      }
    }

    std::string output_size = "0", outputs = "0, nullptr";
    // The :: is needed because the entry sits in a namespace named after the function, where the
    // bare name would find that namespace.
    const std::string call = fmt::format("::{}({})", f_.name, arguments);
    // Copied before the call is added to body: the lanes share the loading of vl_in but make their
    // call with other arguments.
    std::string lane_body = body, wide_body;
    if (vertex) {
      // A struct of the source, or a float4 that is the position alone.
      const StructType* s = signatures_.find_struct(f_.return_type);
      size_t count = 1;
      // A return type that is no struct of the source stands for the position itself; a struct
      // starts without one until stage_members finds it.
      bool position = s == nullptr;
      if (s != nullptr) {
        auto rows = stage_members(f_, *s, &position);
        if (!rows) return Error{rows.error()};
        count = rows->size();
        tables += member_table("outputs", s->name, *rows);
      } else {
        tables += fmt::format(
            "const vl_msl_member outputs[] = {{{{\"position\", 0, {0}member_scalar<{1}>, {0}member_components<{1}>, "
            "VL_MSL_ROLE_POSITION, VL_MSL_PERSPECTIVE, 0}}}};\n",
            kDetail, f_.return_type);
      }
      // Reached with position still false when a returned struct has no [[position]] member.
      if (!position || count == 0) return located(f_, fmt::format("{} returns no [[position]]", f_.name));
      output_size = fmt::format("sizeof({})", f_.return_type);
      outputs = fmt::format("{}, vl_entries::{}::outputs", count, f_.name);
      body += fmt::format("  const auto vl_r = {};\n  __builtin_memcpy(vl_out, &vl_r, sizeof vl_r);\n", call);
    } else {
      // The fragment function is inlined into its entries, which run for every fragment.
      const std::string lane_call = fmt::format("::{}({})", f_.name, lane_arguments);
      // Both forms are formatted with the same two arguments, so the placeholders are numbered and
      // the void form just ignores {0}.
      const char* store = f_.return_type == "void" ? "  [[clang::always_inline]] {1};\n"
                                                   : "  [[clang::always_inline]] {0}store_colour(vl_out, {1});\n";
      body += fmt::format(fmt::runtime(store), kDetail, call);
      lane_body += fmt::format(fmt::runtime(store), kDetail, lane_call);
      if (wide_) {
        const char* wide_store = f_.return_type == "void"
                                     ? "  [[clang::always_inline]] {};\n"
                                     : "  [[clang::always_inline]] ::metal::vl_wide::store_colour(vl_p, {});\n";
        // The input statements go first, as the call takes the vl_in they fill.
        wide_body = wide_input +
                    fmt::format(fmt::runtime(wide_store), fmt::format("{}({})", wide_name(f_.name), wide_arguments));
      }
      // A colour is written as four floats, 16 bytes, whatever type the function returns; a void
      // function keeps size 0.
      if (f_.return_type != "void") output_size = "4 * sizeof(float)";
    }

    std::string resources = "0, nullptr";
    if (!resources_.empty()) {
      tables += "const vl_msl_resource resources[] = {\n" + resources_ + "};\n";
      resources = fmt::format("{}, vl_entries::{}::resources", resource_count_, f_.name);
    }

    // The parameter names here are the ones that argument() and the bodies use, so a rename has to
    // be made in all of them.
    const char* signature =
        vertex ? "const vl_msl_bindings* vl_b, const vl_msl_attribute* vl_a, uint32_t vl_vid, uint32_t vl_iid, void* vl_out"
               : "const vl_msl_bindings* vl_b, const void* vl_stage_in, const vl_msl_fragment_builtins* vl_f, float* vl_out";
    // The lambda declares vl_stage_in and vl_f under the names that call has as parameters, which
    // lets the same loading code compile in both. Resources are bound before the lambda, once for
    // the four lanes.
    std::string quad;
    if (!vertex) {
      // Each lane as the call above, its stage_in, built-in values and colour the lane's.
      quad = fmt::format(
          "uint32_t quad(const vl_msl_bindings* vl_b, vl_msl_quad* vl_q, float (*vl_colours)[4]) {{\n{}"
          "  return {}shade_quad(vl_q, vl_colours, [&](uint32_t vl_lane, float* vl_out) VL_MSL_INLINE {{\n"
          "  const void* vl_stage_in = vl_q->stage_in[vl_lane];\n  const vl_msl_fragment_builtins* vl_f = "
          "vl_q->builtins + vl_lane;\n{}  }});\n}}\n",
          bound, kDetail, lane_body);
    }
    // The bindings and the primitive's vl_source stand outside the lambda, so they are made once
    // per call, while vl_in is made again for each pair.
    if (wide_) {
      // The quads through the wide copy two at a time, their lanes side by side.
      quad += fmt::format(
          "void wide(const vl_msl_bindings* vl_b, const vl_msl_wide_quads* vl_q) {{\n{}{}"
          "  ::metal::vl_wide::shade_quads(vl_q, [&](const ::metal::vl_wide::quad_pair& vl_p, "
          "const vl_msl_wide_builtins* vl_f) VL_MSL_INLINE {{\n{}  }});\n}}\n",
          bound, wide_bound, wide_body);
    }
    // A namespace per function keeps the equal names call, quad, inputs and outputs of different
    // functions apart. The tables can come last, as only the record after them refers to them.
    std::string out = fmt::format("namespace vl_entries {{\nnamespace {} {{\nvoid call({}) {{\n{}}}\n{}{}}}\n}}\n",
                                  f_.name, signature, body, quad, tables);
    const std::string entry = fmt::format("&vl_entries::{}::call", f_.name);
    // The placeholders follow the field order of vl_msl_entry, and {5}, {7}, {8} and {12} each
    // fill two fields. A fragment function without stage_in therefore has nullptr, &call, 0, 0,
    // nullptr after its stage. The extern "C" form also gives the const object external linkage,
    // so its symbol can be looked up.
    out += fmt::format(
        "extern \"C\" __attribute__((visibility(\"default\"))) const vl_msl_entry vl_entry_{0} = {{VL_MSL_ABI_VERSION, "
        "{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}}};\n",
        f_.name, vertex ? "VL_MSL_STAGE_VERTEX" : "VL_MSL_STAGE_FRAGMENT", vertex ? entry : "nullptr",
        vertex ? "nullptr" : entry, input_size, inputs, output_size, outputs, resources, builtins,
        vertex ? "nullptr" : fmt::format("&vl_entries::{}::quad", f_.name),
        wide_ ? fmt::format("&vl_entries::{}::wide", f_.name) : "nullptr",
        wide_inputs);
    return out;
  }

 private:
  // The argument of a wide copy for a parameter that is the lane's own.
  static std::string wide_argument(Binding b, const std::string& lane_value) {
    if (b == Binding::stage_in) return "vl_in";
    if (b == Binding::position) return "::metal::vl_wide::fragment_position(vl_p)";
    return lane_value;  // the facing, which the quads' lanes share
  }

  // Whether a parameter's argument is the lane's own.
  static bool per_lane(Binding b) {
    // The vertex and instance ids occur in vertex functions alone, which have no quad or wide
    // entry.
    return b == Binding::stage_in || b == Binding::position || b == Binding::front_facing ||
           b == Binding::vertex_id || b == Binding::instance_id;
  }

  // The argument expression for a parameter; notes its resources and built-in values.
  std::string argument(const Parameter& p, std::string& builtins) {
    // Size and alignment are expression texts. The kind is part of the row, so buffer(2) and
    // texture(2) can stand side by side.
    auto note = [&](const char* kind, const std::string& size, const std::string& alignment) {
      resources_ += fmt::format("  {{{}, {}, {}, {}}},\n", p.index, kind, size, alignment);
      ++resource_count_;
    };
    auto builtin = [&](const char* bit) { builtins += builtins.empty() ? bit : std::string(" | ") + bit; };
    switch (p.binding) {
      case Binding::stage_in:
        return "vl_in";
      case Binding::buffer: {
        // The trait names the type behind the parameter, so the row's size and alignment describe
        // what the buffer holds and not the pointer or reference to it.
        const std::string traits = fmt::format("{}buffer_parameter<{}>", kDetail, p.type);
        note(fmt::format("{}::kind", traits).c_str(), fmt::format("sizeof({}::target)", traits),
             fmt::format("alignof({}::target)", traits));
        return fmt::format("{}::bind(vl_b->buffers[{}])", traits, p.index);
      }
      case Binding::texture:
        note(fmt::format("{}texture_parameter<{}>::kind", kDetail, p.type).c_str(), "0", "0");
        return fmt::format("{}bind_texture<{}>(vl_b->textures[{}])", kDetail, p.type, p.index);
      case Binding::sampler:
        note("VL_MSL_SAMPLER", "0", "0");
        return fmt::format("::metal::sampler{{vl_b->samplers[{}]}}", p.index);
      case Binding::vertex_id:
        builtin("VL_MSL_BUILTIN_VERTEX_ID");
        return "vl_vid";
      case Binding::instance_id:
        builtin("VL_MSL_BUILTIN_INSTANCE_ID");
        return "vl_iid";
      case Binding::position:
        builtin("VL_MSL_BUILTIN_POSITION");
        return fmt::format("{}fragment_position(vl_f)", kDetail);
      case Binding::front_facing:
        builtin("VL_MSL_BUILTIN_FRONT_FACING");
        return "(vl_f->front_facing != 0)";
    }
    return {};
  }

  const Signatures& signatures_;
  const Function& f_;
  const bool wide_;
  std::string resources_;
  // Kept beside resources_ because the rows are already joined into one text and can no longer be
  // counted.
  uint32_t resource_count_ = 0;
};

}  // namespace

Result<std::string> entry_points_source(const Signatures& signatures, const std::set<std::string>& wide) {
  // The leading newline puts the directive at the start of a line even if the source ends without
  // one. From here on diagnostics name vl_entry_points and count from 1, instead of running on
  // from the source's lines.
  std::string out = "\n#line 1 \"vl_entry_points\"\n";
  for (const Function& f : signatures.functions) {
    // A vertex function's name in the wide set is ignored, as wide entries exist for fragment
    // functions alone.
    auto text = Writer(signatures, f, f.stage == Stage::fragment && wide.contains(f.name)).run();
    if (!text) return text;
    out += *text;
  }
  return out;
}

}  // namespace vl::gfx::soft::msl
