// __chkstk for i386 Windows: the compiler calls it for a frame of more than a
// page, with the frame's size in eax, in place of lowering esp itself. It
// touches each page of the new frame in order, so that the stack's guard page
// moves down one page at a time, then returns with esp lowered by eax, as
// MSVC's runtime library does. Every register but eax, esp and the flags is
// kept. Wine's msvcrt exports one too, but the addon carries its own.
	.text
	.globl	__chkstk
	.p2align	4
	.def	__chkstk
	.scl	2
	.type	32
	.endef
__chkstk:
	pushl	%ecx
	leal	8(%esp), %ecx		// esp as the caller had it, before its call
	cmpl	$0x1000, %eax
	jb	last_page
next_page:
	subl	$0x1000, %ecx
	testl	%ecx, (%ecx)		// touch the page
	subl	$0x1000, %eax
	cmpl	$0x1000, %eax
	jae	next_page
last_page:
	subl	%eax, %ecx		// the caller's esp lowered by the frame
	testl	%ecx, (%ecx)
	movl	%esp, %eax		// the saved ecx, then the return address
	movl	%ecx, %esp
	movl	(%eax), %ecx
	pushl	4(%eax)			// the return address, on the lowered stack
	retl

// This object has no exception handlers, which lets the DLL be linked with a
// SafeSEH table (/safeseh); the compiler marks its own objects so.
	.def	@feat.00
	.scl	3
	.type	0
	.endef
	.globl	@feat.00
	.set	@feat.00, 1
