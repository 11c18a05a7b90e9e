// @stdout ENOENT: no such file or directory, chdir '{dir}' -> '/does/not/exist'
// @stdout -2 ENOENT chdir {dir} /does/not/exist
// @stdout errno,code,syscall,path,dest
// A failed system call reaches script as an error carrying the libuv code,
// its name, the call and both paths.
try {
  process.chdir('/does/not/exist');
} catch (e) {
  console.log(e.message);
  console.log(e.errno, e.code, e.syscall, e.path, e.dest);
  console.log(Object.keys(e).join());
}
