// The smallest fesk program.
print('Hello from fesk!');
