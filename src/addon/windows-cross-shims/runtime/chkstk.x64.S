// __chkstk for x86-64 Windows: the compiler calls it before a frame of more
// than a page, with the frame's size in rax, to touch each page of the new
// frame in order so that the stack's guard page moves down one page at a time.
// MSVC's runtime library provides it; Wine's kernel32 exports one too, but
// Windows' does not, so the addon carries its own. rax and every other
// register are kept; the caller lowers rsp itself.
	.text
	.globl	__chkstk
	.p2align	4
	.def	__chkstk
	.scl	2
	.type	32
	.endef
	.seh_proc	__chkstk
__chkstk:
	pushq	%rcx
	.seh_pushreg	%rcx
	pushq	%rax
	.seh_pushreg	%rax
	.seh_endprologue
	leaq	24(%rsp), %rcx		// rsp as the caller had it
	cmpq	$0x1000, %rax
	jb	last_page
next_page:
	subq	$0x1000, %rcx
	testq	%rcx, (%rcx)		// touch the page
	subq	$0x1000, %rax
	cmpq	$0x1000, %rax
	jae	next_page
last_page:
	subq	%rax, %rcx
	testq	%rcx, (%rcx)
	popq	%rax
	popq	%rcx
	retq
	.seh_endproc
