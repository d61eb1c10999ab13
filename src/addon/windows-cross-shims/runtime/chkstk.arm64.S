// __chkstk for ARM64 Windows: the compiler calls it before a frame of more
// than a page, with the frame's size in 16-byte units in x15, to touch each
// page of the new frame in order so that the stack's guard page moves down one
// page at a time. It changes only x16, x17 and the flags, as MSVC's runtime
// library promises; the caller lowers sp itself. Wine's kernel32 exports one
// too, but Windows' does not, so the addon carries its own.
	.text
	.globl	__chkstk
	.p2align	2
	.def	__chkstk
	.scl	2
	.type	32
	.endef
__chkstk:
	lsl	x16, x15, #4		// the frame's size in bytes
	mov	x17, sp
	cmp	x16, #0x1000
	b.lo	last_page
next_page:
	sub	x17, x17, #0x1000
	ldr	xzr, [x17]		// touch the page
	sub	x16, x16, #0x1000
	cmp	x16, #0x1000
	b.hs	next_page
last_page:
	sub	x17, x17, x16
	ldr	xzr, [x17]
	ret
