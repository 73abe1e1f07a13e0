#include "pack/filter_programs.h"

#include <array>
#include <string>

#include "pack/vm_assembler.h"

namespace tav {

namespace {

// Registers on entry: R4 block size, R6 bytes of the entry before the block.
// The stored field after a marker is an absolute target a; q is the position
// of the field in the entry. Negative a with a + q >= 0 came from a target
// between q - 2^24 and q, a in 0..2^24 from a relative target; anything else
// was left as it was. The field is skipped as a marker source.
constexpr char kCallAddressSource[] = R"(
        cmp   r4, 0x3C000       ; the built-in leaves larger blocks alone
        jae   done
        cmp   r4, 5
        jb    done
        mov   r2, r4
        sub   r2, 4             ; markers are looked for below size - 4
        mov   r0, 0
scan:   cmp   r0, r2
        jae   done
        cmp.b [r0], 0xE8
        jz    found
        inc   r0
        jmp   scan
found:  mov   r1, [r0+1]        ; a
        mov   r3, r0
        add   r3, r6
        inc   r3                ; q = p + 1 + R6
        test  r1, r1
        js    negative
        cmp   r1, 0x1000000
        jae   next
        sub   r1, r3            ; 0 <= a < 2^24: a - q
        mov   [r0+1], r1
        jmp   next
negative:
        mov   r5, r1
        add   r5, r3
        js    next              ; a + q < 0: left as it is
        add   r1, 0x1000000     ; a + 2^24
        mov   [r0+1], r1
next:   add   r0, 5
        jmp   scan
done:   ret
)";

// As above with E9 as a second marker.
constexpr char kCallJumpAddressSource[] = R"(
        cmp   r4, 0x3C000
        jae   done
        cmp   r4, 5
        jb    done
        mov   r2, r4
        sub   r2, 4
        mov   r0, 0
scan:   cmp   r0, r2
        jae   done
        cmp.b [r0], 0xE8
        jz    found
        cmp.b [r0], 0xE9
        jz    found
        inc   r0
        jmp   scan
found:  mov   r1, [r0+1]
        mov   r3, r0
        add   r3, r6
        inc   r3
        test  r1, r1
        js    negative
        cmp   r1, 0x1000000
        jae   next
        sub   r1, r3
        mov   [r0+1], r1
        jmp   next
negative:
        mov   r5, r1
        add   r5, r3
        js    next
        add   r1, 0x1000000
        mov   [r0+1], r1
next:   add   r0, 5
        jmp   scan
done:   ret
)";

// R0 channels, R4 block size. The input holds the channels one after the
// other, each as negated byte differences; the output interleaves them
// behind the block. The output offset is set before the size check, as the
// built-in does. Channels from the block size on would write nothing, so R0
// is cut to the size; that also keeps the output position from passing 2^32.
constexpr char kByteDeltaSource[] = R"(
        mov   [0x3C020], r4     ; output offset: behind the block
        cmp   r4, 0x1E000
        jae   done
        cmp   r0, r4
        jbe   counted
        mov   r0, r4
counted:
        mov   r6, r4
        add   r6, r4            ; end of the output
        mov   r1, 0             ; next input byte
        mov   r2, 0             ; channel
channel:
        cmp   r2, r0
        jae   done
        mov   r3, r4
        add   r3, r2            ; output position
        mov   r5, 0             ; previous byte of the channel
byte:   cmp   r3, r6
        jae   nextchannel
        sub.b r5, [r1]
        mov.b [r3], r5
        inc   r1
        add   r3, r0
        jmp   byte
nextchannel:
        inc   r2
        jmp   channel
done:   ret
)";

}  // namespace

std::string_view FilterProgramSource(FilterKind kind) {
  switch (kind) {
    case FilterKind::CallAddress:
      return kCallAddressSource;
    case FilterKind::CallJumpAddress:
      return kCallJumpAddressSource;
    default:
      return kByteDeltaSource;
  }
}

const std::vector<uint8_t>& FilterProgramCode(FilterKind kind) {
  static const std::array<std::vector<uint8_t>, kFilterKinds> codes = [] {
    std::array<std::vector<uint8_t>, kFilterKinds> c;
    for (int k = 0; k < kFilterKinds; ++k) c[k] = AssembleVmProgram(FilterProgramSource(FilterKind(k)));
    return c;
  }();
  return codes[static_cast<size_t>(kind)];
}

}  // namespace tav
