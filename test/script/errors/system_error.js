// @stdout ENOENT: no such file or directory, chdir '{dir}' -> '/does/not/exist'
// @stdout -2 ENOENT chdir {dir} /does/not/exist
// @stdout errno,code,syscall,path,dest
// @stdout Error: ENOENT: no such file or directory, rename '/does/not/a' -> '/does/not/b'
// @stdout -2 ENOENT rename /does/not/a /does/not/b
// @stdout errno,code,syscall,path,dest
// A failed system call reaches script as an error carrying the libuv code,
// its name, the call and both paths, whether native code raises it (chdir)
// or a module from what a binding reported (a synchronous rename).
try {
  process.chdir('/does/not/exist');
} catch (e) {
  console.log(e.message);
  console.log(e.errno, e.code, e.syscall, e.path, e.dest);
  console.log(Object.keys(e).join());
}
try {
  require('fs').renameSync('/does/not/a', '/does/not/b');
} catch (e) {
  console.log(e.stack.split('\n')[0]);
  console.log(e.errno, e.code, e.syscall, e.path, e.dest);
  console.log(Object.keys(e).join());
}
