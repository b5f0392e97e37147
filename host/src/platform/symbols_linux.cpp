// Linux: stacks through glibc's backtrace(); names from the ELF files of the images
// that the dynamic loader lists, each mapped read-only for the lookup. The loader's
// list is walked directly (dl_iterate_phdr would take the loader's lock, which a
// crashing thread may already hold).
#include "vl/host/platform/symbols.hpp"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace vl::host::platform {

void prepare_stack_capture() {
  // The first backtrace() loads the unwinder; do that here, not in a signal handler.
  void* frame[2];
  backtrace(frame, 2);
}

namespace {
// Done at program start, so a crash before start-up calls prepare_stack_capture
// still finds the unwinder loaded.
[[maybe_unused]] const bool kPrepared = (prepare_stack_capture(), true);

bool fits(size_t size, uint64_t offset, uint64_t length) {
  return offset <= size && length <= size - offset;
}

// Maps the ELF file at `path` and fills `image` with its load segments (moved by
// `bias`) and its symbol table: .symtab when present, else .dynsym.
bool open_image(const char* path, uintptr_t bias, SymbolLookup::Image& image) {
  image = {};
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  void* map = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size >= off_t(sizeof(Elf64_Ehdr)))
    map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return false;
  const auto* file = static_cast<const uint8_t*>(map);
  const size_t size = size_t(st.st_size);
  image.file = file;
  image.size = size;
  image.bias = bias;

  Elf64_Ehdr eh;
  std::memcpy(&eh, file, sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_phentsize != sizeof(Elf64_Phdr) ||
      !fits(size, eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr)))
    return true;  // mapped, so it is released, but it names nothing
  for (int i = 0; i < eh.e_phnum && image.loads < 8; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, file + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type != PT_LOAD) continue;
    image.load_begin[image.loads] = bias + ph.p_vaddr;
    image.load_end[image.loads] = bias + ph.p_vaddr + ph.p_memsz;
    ++image.loads;
  }
  if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
      !fits(size, eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)))
    return true;
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file + eh.e_shoff);
  for (uint32_t want : {uint32_t(SHT_SYMTAB), uint32_t(SHT_DYNSYM)}) {
    for (int i = 0; i < eh.e_shnum; ++i) {
      const Elf64_Shdr& sh = sections[i];
      if (sh.sh_type != want || sh.sh_entsize != sizeof(Elf64_Sym) || sh.sh_link >= eh.e_shnum)
        continue;
      const Elf64_Shdr& strings = sections[sh.sh_link];
      if (!fits(size, sh.sh_offset, sh.sh_size) || !fits(size, strings.sh_offset, strings.sh_size))
        continue;
      image.symbols = file + sh.sh_offset;
      image.symbol_count = sh.sh_size / sizeof(Elf64_Sym);
      image.names = reinterpret_cast<const char*>(file + strings.sh_offset);
      image.names_size = strings.sh_size;
      return true;
    }
  }
  return true;
}

bool contains(const SymbolLookup::Image& image, uintptr_t address) {
  for (int i = 0; i < image.loads; ++i)
    if (address >= image.load_begin[i] && address < image.load_end[i]) return true;
  return false;
}

}  // namespace

int capture_stack(void** frames, int max) { return backtrace(frames, max); }

SymbolLookup::SymbolLookup() {
  for (const link_map* m = _r_debug.r_map; m != nullptr && count_ < kMaxImages; m = m->l_next) {
    // The main program is listed with an empty name.
    const bool main_program = m->l_name == nullptr || m->l_name[0] == '\0';
    const char* path = main_program ? "/proc/self/exe" : m->l_name;
    if (open_image(path, m->l_addr, images_[count_])) ++count_;
  }
}

SymbolLookup::~SymbolLookup() {
  for (int i = 0; i < count_; ++i) munmap(const_cast<uint8_t*>(images_[i].file), images_[i].size);
}

const char* SymbolLookup::name_for(const void* address) const {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  for (int i = 0; i < count_; ++i) {
    const Image& image = images_[i];
    if (!contains(image, a) || image.symbols == nullptr) continue;
    const uint64_t offset = a - image.bias;
    const auto* symbols = static_cast<const Elf64_Sym*>(image.symbols);
    const Elf64_Sym* best = nullptr;
    for (size_t k = 0; k < image.symbol_count; ++k) {
      const Elf64_Sym& s = symbols[k];
      const int type = ELF64_ST_TYPE(s.st_info);
      if (s.st_shndx == SHN_UNDEF || s.st_name == 0 || s.st_name >= image.names_size ||
          (type != STT_FUNC && type != STT_NOTYPE) || s.st_value > offset)
        continue;
      if (offset < s.st_value + s.st_size) return image.names + s.st_name;  // contains it
      if (best == nullptr || s.st_value > best->st_value) best = &s;
    }
    return best != nullptr ? image.names + best->st_name : nullptr;
  }
  return nullptr;
}

}  // namespace vl::host::platform
